/*
 * Shows the history as rows of ready-made text. Opening rebuilds all the rows, and while the
 * pop-up is visible each new entry is inserted singly, so a hidden pop-up costs nothing and
 * catches up when it next opens.
 */
#include "companion/StatusHistoryPopup.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "companion/Palette.h"
#include "companion/Widgets.h"

namespace qv {

// The history is held by reference and has to outlive the pop-up.
StatusHistoryPopup::StatusHistoryPopup(const StatusHistory& history, QWidget* parent)
    : QFrame(parent, Qt::Popup), _history(history) {
    setObjectName(QStringLiteral("status_history"));
    setStyleSheet(QStringLiteral("QFrame#status_history { background: %1; border: 1px solid %2; }")
                      .arg(SURFACE_2, BORDER));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(6);
    v->addWidget(make_label(QStringLiteral("STATUS HISTORY"), brand_font(11, true), MUTED));
    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("status_history_list"));
    _list->setFont(theme_font(11));
    _list->setWordWrap(true);
    _list->setStyleSheet(QStringLiteral("QListWidget { background: %1; color: %2; border: none; }"
                                        "QListWidget::item { padding: 2px 4px; }")
                             .arg(SURFACE, TEXT));
    v->addWidget(_list, 1);
    resize(640, 380);
}

void StatusHistoryPopup::_fill() {
    _list->clear();
    const auto& entries = _history.entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        _list->addItem(QString::fromStdString(format_entry(*it)));
    }
}

void StatusHistoryPopup::open_under(QWidget* anchor) {
    _fill();
    if (anchor) {
        // A pop-up is a window of its own, so it is placed in screen coordinates. With the
        // anchor's right edge at 900 and a width of 640, it starts at 260.
        const QPoint right_below = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height()));
        move(right_below.x() - width(), right_below.y() + 4);
    }
    show();
    raise();
}

void StatusHistoryPopup::added() {
    // Call this after the history has taken the text, as the new row is read from its back.
    if (!isVisible() || _history.entries().empty()) return;
    _list->insertItem(0, QString::fromStdString(format_entry(_history.entries().back())));
    // A full history has dropped its oldest entry, so the bottom row goes too. takeItem() hands
    // over ownership, hence the delete.
    while (static_cast<std::size_t>(_list->count()) > _history.size())
        delete _list->takeItem(_list->count() - 1);
}

}  // namespace qv
