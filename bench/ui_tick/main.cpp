// bench_ui_tick [--seconds S] [--width W --height H] [--sources N[,N...]]
//
// The UI thread's preview tick, timed by the tick itself in the running
// app: CompanionApp in this process (offscreen Qt, no camera, scanning
// off) with N phone simulators on loopback sending phone-like streams
// (--phone-like), for N = 1, 4 and 8 by default, at 1920x1080 by default.
// For each N the app is made anew, every source is connected and the first
// is cut to Program; once every source has shown a picture and a second
// has passed, the run is measured for S seconds (15 by default).
//
// Printed side by side per N: ticks per second (the timer asks for 30),
// the tick's own cost (median, p95, worst), the longest time between two
// ticks, and the UI thread's CPU time per minute (the tick, painting and
// everything else the thread does). The clip line above the table gives
// the phones' stream: its bit rate and the decoder's cost per frame.
//
// Targets: tick p95 <= 2 ms with 4 sources; 30 ticks per second.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/phone_clip/PhoneClip.h"
#include "companion/CompanionApp.h"
#include "companion/TrayFacility.h"
#include "companion/previews/PreviewPane.h"
#include "testsupport/PhoneSimProcess.h"

namespace {

class NoTray : public qv::TrayFacility {
public:
    bool available() const override { return false; }
    void show(const QString&, const QImage&, const QString&, std::function<void()>,
              std::function<void()>) override {}
    void hide() override {}
};

void run_loop(int ms, const std::function<bool()>& until = {}) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (until && until()) return;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct Row {
    int sources = 0;
    bool ok = false;
    std::string message;
    qv::TickStats ticks;
    double seconds = 0;
    double ui_cpu_s = 0;
};

Row measure(int sources, int width, int height, double seconds) {
    Row row;
    row.sources = sources;
    using qv::test::PhoneSimProcess;
    std::vector<std::unique_ptr<PhoneSimProcess>> sims;
    for (int k = 0; k < sources; ++k) {
        sims.push_back(std::make_unique<PhoneSimProcess>(
            "127.0.0." + std::to_string(71 + k),
            std::vector<std::string>{"--name", "Tick " + std::to_string(k + 1), "--width",
                                     std::to_string(width), "--height", std::to_string(height),
                                     "--phone-like", "--no-beacon", "--quiet"}));
    }
    for (auto& s : sims) {
        if (!s->wait_ready(std::chrono::seconds(20))) {
            row.message = "a phone simulator did not start";
            return row;
        }
    }
    qv::AppPlatform platform;
    platform.tray = std::make_shared<NoTray>();
    auto app = std::make_unique<qv::CompanionApp>("127.0.0.1", 8787, false, true, platform);
    std::vector<std::string> keys;
    for (auto& s : sims) keys.push_back(app->_add_manual_source(s->host(), s->stream_port()));
    app->_rebuild_tiles();
    for (std::size_t k = 1; k < keys.size(); ++k) app->_connect_key(keys[k]);
    app->_cut_key(keys[0]);
    auto all_pictures = [&] {
        for (const auto& k : keys) {
            if (app->sources.find(k)->latest().second == 0) return false;
        }
        return true;
    };
    run_loop(20000, all_pictures);
    if (!all_pictures()) {
        row.message = "not every source delivered a picture within 20 s";
    } else {
        run_loop(1000);
        app->previews->reset_tick_stats();
        const double cpu0 = thread_cpu_s();
        QElapsedTimer run;
        run.start();
        // The app's own event loop, as it runs live: the thread sleeps
        // between events, so its CPU time is what the app made it do.
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        row.seconds = run.nsecsElapsed() / 1e9;
        row.ui_cpu_s = thread_cpu_s() - cpu0;
        row.ticks = app->previews->tick_stats();
        row.ok = true;
    }
    app->on_close();
    run_loop(50);
    app.reset();
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 15.0;
    int width = 1920, height = 1080;
    std::vector<int> counts = {1, 4, 8};
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--seconds") && more) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--width") && more) {
            width = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--height") && more) {
            height = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--sources") && more) {
            counts.clear();
            std::stringstream in(argv[++i]);
            std::string item;
            while (std::getline(in, item, ',')) counts.push_back(std::atoi(item.c_str()));
        } else {
            counts.clear();
        }
        const bool bad_count =
            std::any_of(counts.begin(), counts.end(), [](int n) { return n < 1 || n > 16; });
        if (seconds <= 0 || width < 16 || height < 16 || counts.empty() || bad_count) {
            std::fprintf(stderr,
                         "usage: bench_ui_tick [--seconds S] [--width W --height H] [--sources N,...]\n");
            return 2;
        }
    }
    const qv::bench::PhoneClip clip = qv::bench::make_phone_clip(width, height, 90);
    const std::string clip_line = qv::bench::clip_summary(clip, qv::bench::measure_decode_cost(clip));

    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    char qname[] = "bench_ui_tick";
    char* qargv[] = {qname, nullptr};
    QApplication qapp(qargc, qargv);

    std::vector<Row> rows;
    for (int n : counts) {
        std::fprintf(stderr, "measuring %d source%s ...\n", n, n == 1 ? "" : "s");
        rows.push_back(measure(n, width, height, seconds));
        if (!rows.back().ok) {
            std::fprintf(stderr, "%d sources: %s\n", n, rows.back().message.c_str());
            return 1;
        }
    }

    std::printf("bench_ui_tick: the preview tick timed in the app, %.0f s per row, sources at %dx%d\n",
                seconds, width, height);
    std::printf("  %s\n", clip_line.c_str());
    std::printf("  %-8s %8s %9s %9s %9s %12s %14s\n", "sources", "ticks/s", "med_ms", "p95_ms", "max_ms",
                "longest_gap", "UI CPU-s/min");
    bool met = true;
    for (const Row& r : rows) {
        const double p95 = qv::tick_cost_percentile_ms(r.ticks, 0.95);
        const double rate = r.ticks.ticks / r.seconds;
        std::printf("  %-8d %8.1f %9.2f %9.2f %9.2f %12.1f %14.2f\n", r.sources, rate,
                    qv::tick_cost_percentile_ms(r.ticks, 0.5), p95, r.ticks.longest_ms,
                    r.ticks.longest_gap_ms, r.ui_cpu_s * 60.0 / r.seconds);
        if (r.sources == 4 && p95 > 2.0) met = false;
        if (rate < 29.0) met = false;
    }
    std::printf("  (tick costs to %.2f ms; the timer asks for 30 ticks a second)\n",
                qv::TickStats::COST_STEP_MS);
    std::printf("target: tick p95 <= 2 ms with 4 sources, 30 ticks/s: %s\n", met ? "met" : "MISSED");
    std::fflush(stdout);
    std::quick_exit(0);  // as the app ends: a device listing under way finishes first
}
