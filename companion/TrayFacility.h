#pragma once
// The desktop's system tray, behind a small interface so the app can be
// tested with a fake and run where there is no tray at all.
// Threads: UI thread only. The entry callbacks may run on whatever thread
// the platform uses for its tray; the app only posts from them.
#include <QImage>
#include <QString>
#include <functional>

namespace qv {

class TrayFacility {
public:
    virtual ~TrayFacility() = default;
    virtual bool available() const = 0;
    // Shows the icon with a two-entry menu; `on_show` is the default entry
    // that a click on the icon activates.
    virtual void show(const QString& id, const QImage& icon, const QString& tooltip,
                      std::function<void()> on_show, std::function<void()> on_quit) = 0;
    virtual void hide() = 0;
};

}  // namespace qv
