#pragma once
#include <mutex>

#include "companion/TrayFacility.h"

namespace qv::test {

// A tray that records what the app shows and lets the test click its
// entries, from any thread, as a real tray's own thread would.
class FakeTray : public TrayFacility {
public:
    explicit FakeTray(bool available) : _available(available) {}
    bool available() const override { return _available; }
    void show(const QString& id, const QImage& icon, const QString& tooltip, std::function<void()> on_show,
              std::function<void()> on_quit) override {
        std::lock_guard lk(_m);
        this->id = id;
        this->icon = icon;
        this->tooltip = tooltip;
        _on_show = std::move(on_show);
        _on_quit = std::move(on_quit);
        shown = true;
    }
    void hide() override {
        std::lock_guard lk(_m);
        hidden = true;
    }
    void click_show() {
        std::function<void()> f;
        {
            std::lock_guard lk(_m);
            f = _on_show;
        }
        if (f) f();
    }
    void click_quit() {
        std::function<void()> f;
        {
            std::lock_guard lk(_m);
            f = _on_quit;
        }
        if (f) f();
    }

    QString id, tooltip;
    QImage icon;
    bool shown = false;
    bool hidden = false;

private:
    bool _available;
    std::mutex _m;
    std::function<void()> _on_show, _on_quit;
};

}  // namespace qv::test
