#include "companion/AppMain.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "companion/CompanionApp.h"
#include "companion/SignalWatcher.h"
#include "companion/switcher/StatsLines.h"

namespace qv {

void run_app_and_exit(int argc, char** argv, const AppOptions& o,
                      const std::function<void(CompanionApp&)>& started) {
    {
        QApplication qapp(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Quillmarsh Vorodivor"));
        // Ctrl+C and SIGTERM run the same shutdown as closing the window.
        // Watched from before the app exists, so a signal during start-up
        // is not lost; it is acted on once the event loop runs.
        CompanionApp* app_ptr = nullptr;
        SignalWatcher signal_watcher([&app_ptr](int) {
            if (app_ptr) app_ptr->on_close();
        });
        AppPlatform platform;
        platform.discovery = AppPlatform::real_discovery_options(o.scan);
        platform.usb = UsbFlowOptions{};
        if (o.stats) platform.stats_every_s = STATS_INTERVAL_S;
        platform.camera = o.camera;
        CompanionApp app(o.host, o.port, o.virtual_cam, o.skip_adb, platform);
        app_ptr = &app;
        std::vector<std::pair<std::string, int>> extra;
        for (const auto& hp : o.extra_sources) extra.emplace_back(hp.host, hp.port);
        std::optional<std::pair<std::string, int>> program;
        if (o.program) program.emplace(o.program->host, o.program->port);
        if (program || !extra.empty()) app.add_startup_sources(std::move(extra), std::move(program));
        QTimer stats_timer;
        if (o.stats) {
            QObject::connect(&stats_timer, &QTimer::timeout, [&app] {
                for (const std::string& line : stats_lines(app.sources, app.softcam.get())) {
                    std::fprintf(stderr, "%s\n", line.c_str());
                }
            });
            stats_timer.start(static_cast<int>(STATS_INTERVAL_S * 1000));
        }
        if (started) started(app);
        app.run();
    }
    // Receiver, decode, discovery and other background threads may still
    // be running or blocked in a socket call. They hold what they use by
    // shared ownership, but static teardown could still pull the ground
    // from under them, so the process ends here without running static
    // destructors and without waiting for them. quick_exit rather than
    // _Exit: the audio library's handler lets a device listing still inside
    // it finish first (it would otherwise leave JACK's shared locks held).
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(0);
}

}  // namespace qv
