// bench_ui_stall [--seconds S] [--sources N]
//
// How long the window can be kept from answering while a phone does not.
// The app runs in this process (offscreen Qt, no camera) with N phone
// simulators on loopback (2 by default, at most 4): "Stalled" never
// answers its control channel (it still streams), "Live A", "Live B", ...
// answer at once. All are connected and Stalled is cut to Program; then,
// for S seconds (20 by default), the operator sends a command to Program
// every second, cuts to Live A at a third of the run and back to Stalled
// at two thirds. Every control request to Stalled waits out the control
// channel's 5 s time-out.
//
// Measured on the UI thread, side by side in the run:
//   - the UI's longest stall: the longest time between two runs of a 5 ms
//     probe timer (anything that holds the UI thread holds it too), and
//     its 99th percentile;
//   - the preview tick: its longest gap between two ticks, and its own
//     cost per tick (mean and worst);
//   - the cuts' own time;
//   - reference: one control request to the stalled phone waited for on
//     the UI thread, as a synchronous call does, at the end of the run (on
//     a channel of its own).
// The phones send phone-like 720p30 streams (--phone-like); the same
// generator's clip, encoded in process, gives the bit rate and the
// decoder's cost per frame printed beside the figures.
//
// Targets: the longest stall under 100 ms, the tick's longest gap under
// 100 ms, a cut under one tick interval (33 ms).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/phone_clip/PhoneClip.h"
#include "companion/CompanionApp.h"
#include "companion/TrayFacility.h"
#include "companion/previews/PreviewPane.h"
#include "testsupport/PhoneSimProcess.h"
#include "zt6s/ControlClient.h"

namespace {

constexpr double TICK_INTERVAL_MS = 33.0;
constexpr double STALL_TARGET_MS = 100.0;

class NoTray : public qv::TrayFacility {
public:
    bool available() const override { return false; }
    void show(const QString&, const QImage&, const QString&, std::function<void()>,
              std::function<void()>) override {}
    void hide() override {}
};

// Notes the time between consecutive runs of a short timer.
class StallProbe {
public:
    StallProbe() {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            if (_last >= 0) gaps_ms.push_back((now - _last) / 1e6);
            _last = now;
        });
        _clock.start();
        _timer.start();
    }
    double longest() const { return gaps_ms.empty() ? 0 : *std::max_element(gaps_ms.begin(), gaps_ms.end()); }
    double percentile(double p) const {
        if (gaps_ms.empty()) return 0;
        std::vector<double> v = gaps_ms;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1)))];
    }
    std::vector<double> gaps_ms;

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
};

void run_loop(int ms, const std::function<bool()>& until = {}) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (until && until()) return;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

double elapsed_ms(const std::function<void()>& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20.0;
    int sources = 2;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--sources") == 0 && i + 1 < argc) {
            sources = std::atoi(argv[++i]);
        } else {
            sources = 0;
        }
        if (seconds <= 0 || sources < 2 || sources > 4) {
            std::fprintf(stderr, "usage: bench_ui_stall [--seconds S] [--sources 2..4]\n");
            return 2;
        }
    }

    const std::string clip_line = [] {
        const qv::bench::PhoneClip clip = qv::bench::make_phone_clip(1280, 720, 90);
        return qv::bench::clip_summary(clip, qv::bench::measure_decode_cost(clip));
    }();

    using qv::test::PhoneSimProcess;
    std::vector<std::unique_ptr<PhoneSimProcess>> sims;
    sims.push_back(std::make_unique<PhoneSimProcess>(
        "127.0.0.61", std::vector<std::string>{"--name", "Stalled", "--phone-like", "--no-beacon", "--quiet",
                                               "--stall-control"}));
    for (int k = 1; k < sources; ++k) {
        const std::string name = std::string("Live ") + static_cast<char>('A' + k - 1);
        sims.push_back(std::make_unique<PhoneSimProcess>(
            "127.0.0." + std::to_string(61 + k),
            std::vector<std::string>{"--name", name, "--phone-like", "--no-beacon", "--quiet"}));
    }
    for (auto& s : sims) {
        if (!s->wait_ready(std::chrono::seconds(20))) {
            std::fprintf(stderr, "a phone simulator did not start\n");
            return 1;
        }
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    char qname[] = "bench_ui_stall";
    char* qargv[] = {qname, nullptr};
    QApplication qapp(qargc, qargv);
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
    run_loop(15000, all_pictures);
    if (!all_pictures()) {
        std::fprintf(stderr, "not every source delivered a picture within 15 s\n");
        return 1;
    }
    run_loop(1000);

    // The measured run.
    app->previews->reset_tick_stats();
    StallProbe probe;
    std::vector<double> cut_ms;
    QElapsedTimer run;
    run.start();
    const int total_ms = static_cast<int>(seconds * 1000);
    bool cut_away = false, cut_back = false;
    int next_command_ms = 0;
    while (run.elapsed() < total_ms) {
        if (run.elapsed() >= next_command_ms) {
            app->_cmd("zoom_in");
            next_command_ms += 1000;
        }
        if (!cut_away && run.elapsed() >= total_ms / 3) {
            cut_ms.push_back(elapsed_ms([&] { app->_cut_key(keys[1]); }));
            cut_away = true;
        }
        if (!cut_back && run.elapsed() >= 2 * total_ms / 3) {
            cut_ms.push_back(elapsed_ms([&] { app->_cut_key(keys[0]); }));
            cut_back = true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const qv::TickStats ticks = app->previews->tick_stats();
    const double longest_stall = probe.longest();
    const double p99_stall = probe.percentile(0.99);

    // Reference: one request to the stalled phone waited for on this
    // thread, on a channel of its own so nothing queued before it counts.
    qv::ControlClient direct;
    direct.connect(sims[0]->host(), sims[0]->stream_port());  // its first "state" times out too
    const double sync_ms = elapsed_ms([&] { direct.cmd("zoom_in"); });

    const double mean_tick = ticks.ticks ? ticks.busy_ms / ticks.ticks : 0;
    const double worst_cut = cut_ms.empty() ? 0 : *std::max_element(cut_ms.begin(), cut_ms.end());
    std::printf(
        "bench_ui_stall: %.0f s, %d sources, on Program a phone whose control channel never answers\n",
        seconds, sources);
    std::printf("  %s\n", clip_line.c_str());
    std::printf("  %-44s %10s %14s %8s\n", "measure", "ms", "ratio", "target");
    std::printf("  %-44s %10.1f %9.2f tick %8s\n", "UI longest stall (5 ms probe)", longest_stall,
                longest_stall / TICK_INTERVAL_MS, verdict(longest_stall < STALL_TARGET_MS));
    std::printf("  %-44s %10.1f %9.2f tick\n", "UI stall, 99th percentile", p99_stall,
                p99_stall / TICK_INTERVAL_MS);
    std::printf("  %-44s %10.1f %9.2f tick %8s\n", "preview tick, longest gap between ticks",
                ticks.longest_gap_ms, ticks.longest_gap_ms / TICK_INTERVAL_MS,
                verdict(ticks.longest_gap_ms < STALL_TARGET_MS));
    std::printf("  %-44s %10.2f %9.3f tick\n", "preview tick, own cost (mean)", mean_tick,
                mean_tick / TICK_INTERVAL_MS);
    std::printf("  %-44s %10.2f %9.3f tick\n", "preview tick, own cost (worst)", ticks.longest_ms,
                ticks.longest_ms / TICK_INTERVAL_MS);
    std::printf("  %-44s %10.2f %9.3f tick %8s\n", "cut, call time (worst of 2)", worst_cut,
                worst_cut / TICK_INTERVAL_MS, verdict(worst_cut < TICK_INTERVAL_MS));
    std::printf("  %-44s %10.1f %9.1f x stall\n", "reference: one request waited on the UI thread", sync_ms,
                longest_stall > 0 ? sync_ms / longest_stall : 0);
    std::printf("  ticks in the run: %lld (%.1f per second)\n", ticks.ticks, ticks.ticks / seconds);

    app->on_close();
    run_loop(50);
    app.reset();
    std::fflush(stdout);
    std::quick_exit(0);  // as the app ends: a device listing under way finishes first
}
