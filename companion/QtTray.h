#pragma once
// The system tray through Qt. Qt's tray needs no loop of its own: its
// events arrive on the UI thread's loop.
#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

#include "companion/TrayFacility.h"

namespace qv {

class QtTray : public TrayFacility {
public:
    QtTray();
    ~QtTray() override;
    bool available() const override;
    void show(const QString& id, const QImage& icon, const QString& tooltip, std::function<void()> on_show,
              std::function<void()> on_quit) override;
    void hide() override;

private:
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _icon;
};

}  // namespace qv
