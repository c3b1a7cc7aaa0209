/*
 * Puts an icon with a two-entry menu in the system tray and routes menu choices and icon clicks to
 * the caller's callbacks.
 */
#include "companion/QtTray.h"

#include <QAction>
#include <QPixmap>

namespace qv {

QtTray::QtTray() = default;
QtTray::~QtTray() { hide(); }

bool QtTray::available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtTray::show(const QString& id, const QImage& icon, const QString& tooltip,
                  std::function<void()> on_show, std::function<void()> on_quit) {
    _menu = std::make_unique<QMenu>();
    _menu->setObjectName(id);
    QAction* show_action = _menu->addAction(QStringLiteral("Show"));
    QFont bold = show_action->font();
    bold.setBold(true);
    show_action->setFont(bold);  // marks the default entry
    QObject::connect(show_action, &QAction::triggered, [on_show] { on_show(); });
    QAction* quit_action = _menu->addAction(QStringLiteral("Quit"));
    QObject::connect(quit_action, &QAction::triggered, [on_quit] { on_quit(); });

    _icon = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(icon)));
    _icon->setToolTip(tooltip);
    _icon->setContextMenu(_menu.get());
    QObject::connect(_icon.get(), &QSystemTrayIcon::activated,
                     [on_show](QSystemTrayIcon::ActivationReason r) {
                         // Trigger is a plain click. Other reasons, such as the context click that
                         // opens the menu, must not bring up the window.
                         if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) on_show();
                     });
    _icon->show();
}

void QtTray::hide() {
    if (_icon) _icon->hide();
    // setContextMenu() takes no ownership, so the icon goes before the menu it points to. A
    // repeated call, such as the destructor's after an explicit hide(), finds both null.
    _icon.reset();
    _menu.reset();
}

}  // namespace qv
