// bench_onair_scale [--seconds S] [--sources N] [--width W --height H] [--per-thread]
//                   [--cut-every C]
//
// Four phones at 1080p30 on one app held to two cores. Each phone is a
// simulator child process on its own 127.0.0.x (a free port pair), pinned
// to cores of its own; the app is CompanionApp in this process (offscreen
// Qt, the test camera library as the camera), pinned to two other cores
// before any of its threads exists. All four sources are connected and the
// first is cut to Program; after a settling time the run is measured for S
// seconds (20 by default).
//
// Printed: per source, frame_id per second against what it should be
// (Program 30, previews 10) and the queue's drops (backlog resyncs above
// all); the Program output to the camera (sends per second and distinct
// pictures per second, from the camera library's record); the app's CPU
// (user + system over wall time, as cores, with a breakdown by thread
// name) and the simulators' own CPU and late frames.
//
// The phones send phone-like streams (--phone-like: the noise panel and a
// phone's bit rate); the same generator's clip, encoded in process before
// the run, gives the bit rate and the decoder's cost per frame printed
// beside the figures. Also printed: gaps over 50 ms between two changes of
// the camera's picture, per minute, and the share of Program pictures that
// never reached the camera (the camera output's own counts).
//
// Also printed: the app's resident memory after settling, at the end and
// at its highest (sampled every second). With --cut-every C, Program is cut
// to the next source every C seconds, as an operator does, and the
// per-source rates are not judged (a source's share of Program time is
// then what sets them).
//
// Targets: no backlog resyncs; Program at 30 pictures per second.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/onair_scale/SimProcess.h"
#include "bench/phone_clip/PhoneClip.h"
#include "companion/CompanionApp.h"
#include "companion/TrayFacility.h"
#include "companion/switcher/MonoClock.h"
#include "platform/DynamicLibrary.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "softcam_feeder/tests/fake_softcam/FakeSoftcam.h"
#include "testsupport/RunToEnd.h"
#include "zt6s/FrameBuffer.h"

namespace {

constexpr int APP_CORES = 2;
constexpr double PROGRAM_RATE = 30.0;
constexpr double PREVIEW_RATE = 10.0;  // one conversion per 1/12 s of a 30 fps stream

struct Options {
    double seconds = 20.0;
    int sources = 4;
    int width = 1920;
    int height = 1080;
    bool per_thread = false;
    double cut_every = 0;  // seconds; 0: Program stays on the first source
};

double rss_mib() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long kib = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> kib;
            return kib / 1024.0;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

// No tray: the bench has no desktop.
class NoTray : public qv::TrayFacility {
public:
    bool available() const override { return false; }
    void show(const QString&, const QImage&, const QString&, std::function<void()>,
              std::function<void()>) override {}
    void hide() override {}
};

std::vector<int> allowed_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) out.push_back(c);
    }
    return out;
}

bool pin_this_thread(const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::string core_list(const std::vector<int>& cores) {
    std::string s;
    for (int c : cores) s += (s.empty() ? "" : ",") + std::to_string(c);
    return s;
}

double process_cpu_s() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// CPU seconds of each thread of this process, by thread id, with its name.
struct ThreadCpu {
    std::string name;
    double cpu_s = 0;
    std::vector<int> cores;  // where the thread may run
};
std::map<int, ThreadCpu> thread_cpu() {
    std::map<int, ThreadCpu> out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int f = 3; f <= 15 && rest >> field; ++f) {
            if (f == 14) utime = std::stoull(field);
            if (f == 15) stime = std::stoull(field);
        }
        const int tid = std::atoi(e->d_name);
        std::vector<int> cores;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(tid, sizeof set, &set) == 0) {
            for (int c = 0; c < CPU_SETSIZE; ++c) {
                if (CPU_ISSET(c, &set)) cores.push_back(c);
            }
        }
        out[tid] = {line.substr(open + 1, close - open - 1), (utime + stime) / tick, std::move(cores)};
    }
    closedir(dir);
    return out;
}

// Busy and stolen seconds of the listed cores, from /proc/stat, so the
// report can tell the app's load on its cores from that of other processes
// (and, on a virtual machine, of other guests).
struct CoreTimes {
    double busy_s = 0;   // user, nice, system, irq, softirq
    double steal_s = 0;  // taken by the hypervisor for other guests
};
CoreTimes core_times(const std::vector<int>& cores) {
    std::ifstream in("/proc/stat");
    std::string line;
    CoreTimes out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (std::getline(in, line)) {
        int cpu = -1;
        unsigned long long v[8] = {};
        if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1],
                        &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 9) {
            continue;
        }
        if (std::find(cores.begin(), cores.end(), cpu) == cores.end()) continue;
        // user nice system idle iowait irq softirq steal
        out.busy_s += (v[0] + v[1] + v[2] + v[5] + v[6]) / tick;
        out.steal_s += v[7] / tick;
    }
    return out;
}

struct CameraSend {
    double t = 0;
    std::string hash;
};
std::vector<CameraSend> read_camera_log(const std::string& path) {
    std::vector<CameraSend> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        double t = 0;
        if (std::sscanf(line.c_str(), "send %lf", &t) != 1) continue;
        const auto h = line.find(" H=");
        out.push_back({t, h == std::string::npos ? std::string() : line.substr(h + 3)});
    }
    return out;
}

// Runs the UI event loop (as the app's own loop does) for `ms`, calling
// `every` each 100 ms, or until `done` holds.
void run_loop(int ms, const std::function<void()>& every, const std::function<bool()>& done = {}) {
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (every) every();
        if (done && done()) loop.quit();
    });
    tick.start(100);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct SourceSample {
    long long frame_id = 0;
    qv::FrameBufferCounters counters;
};

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--seconds") {
            o.seconds = std::atof(argv[++i]);
        } else if (i + 1 < argc && a == "--sources") {
            o.sources = std::atoi(argv[++i]);
        } else if (i + 1 < argc && a == "--width") {
            o.width = std::atoi(argv[++i]);
        } else if (i + 1 < argc && a == "--height") {
            o.height = std::atoi(argv[++i]);
        } else if (a == "--per-thread") {
            o.per_thread = true;
        } else if (i + 1 < argc && a == "--cut-every") {
            o.cut_every = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds S] [--sources N] [--width W --height H] [--per-thread] "
                         "[--cut-every C]\n",
                         argv[0]);
            return false;
        }
    }
    return o.seconds > 0 && o.seconds <= 900 && o.cut_every >= 0 && o.sources >= 1 && o.sources <= 8 &&
           o.width > 0 && o.height > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, o)) return 2;
    const std::string fake_dir = QV_FAKE_SOFTCAM_DIR;
    if (!std::filesystem::exists(std::filesystem::path(fake_dir) / "softcam.dll")) {
        std::fprintf(stderr, "test camera library missing in %s (build target qv_fake_softcam)\n",
                     fake_dir.c_str());
        return 1;
    }
    char tmpl[] = "/tmp/qv-bench-scale-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path work = tmpl;

    // Cores: two for the app, the rest shared out to the simulators.
    const std::vector<int> cores = allowed_cores();
    std::vector<int> app_cores(cores.begin(), cores.begin() + std::min<std::size_t>(APP_CORES, cores.size()));
    std::vector<int> rest(cores.begin() + app_cores.size(), cores.end());
    std::vector<std::vector<int>> sim_cores(o.sources);
    for (int k = 0; k < o.sources; ++k) {
        if (rest.size() >= static_cast<std::size_t>(2 * o.sources)) {
            sim_cores[k] = {rest[2 * k], rest[2 * k + 1]};
        } else if (!rest.empty()) {
            sim_cores[k] = {rest[k % rest.size()]};
        } else {
            sim_cores[k] = app_cores;
        }
    }
    std::string core_note;
    if (cores.size() < 6) {
        core_note =
            "NOTE: this machine lets the bench use " + std::to_string(cores.size()) +
            " cores (fewer than 6): " +
            (rest.empty() ? "the simulators share the app's cores, so the app's numbers include their load."
                          : "the simulators share the " + std::to_string(rest.size()) +
                                " cores left; the app still has its own two.");
    }

    // What the phones send, and what one picture of it costs the decoder
    // (its threads end with it, before the phones start).
    // The clip is kept for the ffmpeg tool's reference run after the app's.
    const std::string clip_path = (work / "clip.h264").string();
    int clip_frames = 0;
    const std::string clip_line = [&] {
        const qv::bench::PhoneClip clip = qv::bench::make_phone_clip(o.width, o.height, 300);
        const std::vector<std::uint8_t> bytes = clip.annexb();
        std::ofstream(clip_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        clip_frames = static_cast<int>(clip.pictures.size());
        return qv::bench::clip_summary(clip, qv::bench::measure_decode_cost(clip));
    }();

    // The phones, started while this process has no other thread.
    std::vector<std::unique_ptr<qv::bench::SimProcess>> sims;
    std::vector<std::string> hosts;
    for (int k = 0; k < o.sources; ++k) {
        const std::string host = "127.0.0." + std::to_string(11 + k);
        auto sim = std::make_unique<qv::bench::SimProcess>();
        std::string msg;
        const std::vector<std::string> args = {"--host",
                                               host,
                                               "--port",
                                               "0",
                                               "--name",
                                               "Scale " + std::to_string(k + 1),
                                               "--width",
                                               std::to_string(o.width),
                                               "--height",
                                               std::to_string(o.height),
                                               "--fps",
                                               "30",
                                               "--phone-like",
                                               "--no-beacon",
                                               "--quiet",
                                               "--duration",
                                               std::to_string(static_cast<int>(o.seconds) + 90)};
        if (!sim->start(QV_PHONE_SIM_PATH, args, sim_cores[k],
                        (work / ("sim" + std::to_string(k) + ".err")).string(), &msg)) {
            std::fprintf(stderr, "simulator %d: %s\n", k, msg.c_str());
            return 1;
        }
        sims.push_back(std::move(sim));
        hosts.push_back(host);
    }
    for (int k = 0; k < o.sources; ++k) {
        std::string msg;
        if (!sims[k]->wait_ready(20.0, &msg)) {
            std::fprintf(stderr, "simulator %d: %s\n", k, msg.c_str());
            return 1;
        }
    }

    // From here on every thread of the app inherits the two cores.
    if (!pin_this_thread(app_cores)) {
        std::fprintf(stderr, "could not pin the app to cores %s\n", core_list(app_cores).c_str());
        return 1;
    }
    const std::string log_path = (work / "camera.log").string();
    ::setenv("QV_FAKE_SOFTCAM_LOG", log_path.c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    char qname[] = "bench_onair_scale";
    char* qargv[] = {qname, nullptr};
    QApplication qapp(qargc, qargv);
    qv::AppPlatform platform;
    platform.tray = std::make_shared<NoTray>();
    platform.softcam_dir = fake_dir;
    auto app = std::make_unique<qv::CompanionApp>("127.0.0.1", 8787, true, true, platform);
    ::unsetenv("QV_FAKE_SOFTCAM_LOG");
    if (app->softcam->error()) {
        std::fprintf(stderr, "camera: %s\n", app->softcam->error()->c_str());
        return 1;
    }

    std::vector<std::string> keys;
    for (int k = 0; k < o.sources; ++k)
        keys.push_back(app->_add_manual_source(hosts[k], sims[k]->stream_port()));
    app->_rebuild_tiles();
    for (int k = 1; k < o.sources; ++k) app->_connect_key(keys[k]);
    app->_cut_key(keys[0]);

    auto all_pictures = [&] {
        for (const auto& key : keys) {
            if (app->sources.find(key)->latest().second == 0) return false;
        }
        return true;
    };
    run_loop(15000, {}, all_pictures);
    if (!all_pictures()) {
        std::fprintf(stderr, "not every source delivered a picture within 15 s\n");
        return 1;
    }
    run_loop(2000, {});  // settle: first keyframes, tiles, the preview tick

    auto sample = [&] {
        std::vector<SourceSample> out;
        for (const auto& key : keys) {
            auto src = app->sources.find(key);
            out.push_back({src->latest().second, src->conn->buffer->counters()});
        }
        return out;
    };
    std::vector<std::size_t> max_depth(keys.size(), 0);
    std::vector<int> resync_events(keys.size(), 0);
    std::vector<std::uint64_t> last_backlog(keys.size(), 0);
    std::vector<double> sim_cpu0;
    for (auto& s : sims) sim_cpu0.push_back(s->cpu_s());

    // The test camera library's own records of each send (averages, hash,
    // log line) run on the feeder's thread; a real camera only copies the
    // picture. Read from the library the app loaded (the same file opens to
    // the same module), so they can be taken off the app's cost.
    const auto camera_lib = qv::DynamicLibrary::open(std::filesystem::path(fake_dir) / "softcam.dll");
    qv::fake_softcam::FakeScStatsFn camera_stats = nullptr;
    if (camera_lib.ok()) {
        camera_stats = reinterpret_cast<qv::fake_softcam::FakeScStatsFn>(
            camera_lib.library->symbol(qv::fake_softcam::FAKE_SC_STATS).address);
    }
    auto record_cpu_s = [&] {
        qv::fake_softcam::FakeSoftcamStats st{};
        if (camera_stats == nullptr) return 0.0;
        camera_stats(&st);
        return static_cast<double>(st.record_cpu_ns) / 1e9;
    };
    const double record0 = record_cpu_s();
    const qv::SoftcamCounters cam0 = app->softcam->counters();
    const std::vector<SourceSample> s0 = sample();
    for (std::size_t k = 0; k < keys.size(); ++k) last_backlog[k] = s0[k].counters.dropped_backlog;
    const auto threads0 = thread_cpu();
    const double cpu0 = process_cpu_s();
    const CoreTimes busy0 = core_times(app_cores);
    const double t0 = qv::mono_now();
    const double rss0 = rss_mib();
    double rss_high = rss0, last_rss_at = t0, last_cut_at = t0;
    std::vector<double> rss_by_minute;  // at the end of each whole minute
    std::size_t on_program = 0;
    int cuts = 0;
    run_loop(static_cast<int>(o.seconds * 1000), [&] {
        const double now = qv::mono_now();
        if (now - last_rss_at >= 1.0) {
            last_rss_at = now;
            const double rss = rss_mib();
            rss_high = std::max(rss_high, rss);
            if (now - t0 >= 60.0 * (rss_by_minute.size() + 1)) rss_by_minute.push_back(rss);
        }
        if (o.cut_every > 0 && now - last_cut_at >= o.cut_every) {
            last_cut_at = now;
            on_program = (on_program + 1) % keys.size();
            app->_cut_key(keys[on_program]);
            ++cuts;
        }
        for (std::size_t k = 0; k < keys.size(); ++k) {
            auto src = app->sources.find(keys[k]);
            max_depth[k] = std::max(max_depth[k], src->conn->buffer->depth());
            const std::uint64_t b = src->conn->buffer->counters().dropped_backlog;
            if (b != last_backlog[k]) ++resync_events[k];
            last_backlog[k] = b;
        }
    });
    const double t1 = qv::mono_now();
    const double rss1 = rss_mib();
    rss_high = std::max(rss_high, rss1);
    const double cpu1 = process_cpu_s();
    const double record1 = record_cpu_s();
    const CoreTimes busy1 = core_times(app_cores);
    const auto threads1 = thread_cpu();
    const std::vector<SourceSample> s1 = sample();
    const qv::SoftcamCounters cam1 = app->softcam->counters();
    std::vector<double> sim_cpu1;
    for (auto& s : sims) sim_cpu1.push_back(s->cpu_s());
    std::vector<std::string> statuses;
    for (const auto& key : keys) statuses.push_back(app->sources.find(key)->status.get());

    app->on_close();
    run_loop(50, {});
    app.reset();
    for (auto& s : sims) s->stop();

    // ---- report -------------------------------------------------------------
    const double wall = t1 - t0;
    std::printf("On-air scale: %d phone simulators at %dx%d@30 (child processes, 127.0.0.11-%d, --port 0),\n",
                o.sources, o.width, o.height, 10 + o.sources);
    std::printf("the app (CompanionApp in process, offscreen) on cores %s; measured %.1f s after settling.\n",
                core_list(app_cores).c_str(), wall);
    for (int k = 0; k < o.sources; ++k) {
        std::printf("  sim %d on cores %s\n", k + 1, core_list(sim_cores[k]).c_str());
    }
    if (!core_note.empty()) std::printf("%s\n", core_note.c_str());
    std::printf("%s\n", clip_line.c_str());
    std::printf("\n%-22s %-7s %10s %9s %7s %13s %14s %14s %9s  %s\n", "source", "role", "frame_id/s",
                "expected", "ratio", "backlog_resync", "backlog_drops", "overflow_drops", "max_depth",
                "status");
    bool no_resyncs = true;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const double rate = (s1[k].frame_id - s0[k].frame_id) / wall;
        const double expected = o.cut_every > 0 ? NAN : k == 0 ? PROGRAM_RATE : PREVIEW_RATE;
        const auto& a = s0[k].counters;
        const auto& b = s1[k].counters;
        const auto backlog = b.dropped_backlog - a.dropped_backlog;
        const auto overflow = b.dropped_overflow - a.dropped_overflow;
        no_resyncs = no_resyncs && backlog == 0 && overflow == 0;
        std::printf("%-22s %-7s %10.2f %9.1f %7.3f %13d %14llu %14llu %9zu  %s\n", keys[k].c_str(),
                    o.cut_every > 0 ? "cut"
                    : k == 0        ? "PGM"
                                    : "preview",
                    rate, expected, rate / expected, resync_events[k],
                    static_cast<unsigned long long>(backlog), static_cast<unsigned long long>(overflow),
                    max_depth[k], statuses[k].c_str());
    }

    const std::vector<CameraSend> sends = read_camera_log(log_path);
    int n = 0;
    int changes = 0;
    std::set<std::string> distinct;
    std::string prev;
    double last_change = NAN;
    int gaps_over_50 = 0;
    double longest_gap = 0;
    for (const CameraSend& s : sends) {
        if (s.t < t0 || s.t > t1) continue;
        ++n;
        distinct.insert(s.hash);
        if (s.hash != prev) {
            ++changes;
            if (!std::isnan(last_change)) {
                const double gap = s.t - last_change;
                longest_gap = std::max(longest_gap, gap);
                if (gap > 0.050) ++gaps_over_50;
            }
            last_change = s.t;
        }
        prev = s.hash;
    }
    const double send_rate = n / wall;
    const double distinct_rate = distinct.size() / wall;
    std::printf(
        "\nProgram to the camera: %.2f sends/s (ratio to 30: %.3f), %.2f distinct pictures/s "
        "(ratio %.3f), %.2f picture changes/s\n",
        send_rate, send_rate / PROGRAM_RATE, distinct_rate, distinct_rate / PROGRAM_RATE, changes / wall);
    const auto set = cam1.frames_set - cam0.frames_set;
    const auto never = cam1.never_sent - cam0.never_sent;
    std::printf(
        "  gaps over 50 ms between picture changes: %d (%.1f per minute), longest %.1f ms\n"
        "  Program pictures never sent: %llu of %llu (%.2f %%); repeats %llu, caught %llu\n",
        gaps_over_50, gaps_over_50 * 60.0 / wall, longest_gap * 1000, static_cast<unsigned long long>(never),
        static_cast<unsigned long long>(set), set ? 100.0 * never / set : 0.0,
        static_cast<unsigned long long>(cam1.repeats - cam0.repeats),
        static_cast<unsigned long long>(cam1.caught - cam0.caught));
    // A feeder of 30 passes a second sends at most 30 pictures a second, so
    // of a source faster than that it must lose the surplus; the rest of a
    // 30 fps phone's jitter its catch window takes.
    const double must_lose = std::max(0.0, static_cast<double>(set) - PROGRAM_RATE * wall);
    std::printf("  a 30 Hz feeder must lose the source's surplus over 30/s: %.1f of %llu (%.2f %%)\n",
                must_lose, static_cast<unsigned long long>(set), set ? 100.0 * must_lose / set : 0.0);

    const double process_cores = (cpu1 - cpu0) / wall;
    const double record_cores = (record1 - record0) / wall;
    const double app_cores_used = process_cores - record_cores;
    std::printf("\nApp CPU: %.2f cores (user+sys over wall) of the %zu it is pinned to (ratio %.3f)\n",
                app_cores_used, app_cores.size(), app_cores_used / static_cast<double>(app_cores.size()));
    std::printf(
        "  the process used %.2f cores, of which %.3f went to the test camera library's own records\n"
        "  of the sends (%s), not counted as the app's\n",
        process_cores, record_cores,
        camera_stats ? "averages, hash and log line of every picture" : "not readable: nothing taken off");
    // Reference: the ffmpeg tool decoding the same stream and scaling it to
    // the camera's 1280x720 BGR, on the app's cores, as cores at 30 pictures
    // a second (its start-up taken off with a one-picture run).
    {
        auto tool = [&](int frames) {
            std::vector<std::string> a = {
                qv::test::ffmpeg_tool(), "-hide_banner", "-nostdin", "-loglevel", "error", "-threads", "2",
                "-thread_type",          "slice",        "-flags",   "low_delay", "-i",    clip_path};
            if (frames > 0) a.insert(a.end(), {"-frames:v", std::to_string(frames)});
            a.insert(a.end(),
                     {"-vf", "scale=1280:720", "-pix_fmt", "bgr24", "-f", "rawvideo", "-y", "/dev/null"});
            return qv::test::run_to_end(a, work / "ffmpeg.log");
        };
        const qv::test::ChildRun full = tool(0), one = tool(1);
        if (full.ok && one.ok && clip_frames > 1) {
            const double tool_cores = (full.cpu_s() - one.cpu_s()) / ((clip_frames - 1) / PROGRAM_RATE);
            std::printf(
                "  reference: the ffmpeg tool decoding the clip and scaling it to 1280x720 BGR: %.2f cores "
                "at 30/s;\n"
                "  app / tool = %.2f (one Program source: the app's whole cost against the tool's)\n",
                tool_cores, app_cores_used / tool_cores);
        } else {
            std::printf("  reference: the ffmpeg tool did not run: %s%s\n", full.message.c_str(),
                        one.message.c_str());
        }
    }
    const double busy = (busy1.busy_s - busy0.busy_s) / wall;
    const double steal = (busy1.steal_s - busy0.steal_s) / wall;
    const double foreign = busy - app_cores_used;
    std::printf(
        "  cores %s were busy %.2f cores in all (%.2f of other processes beside the app), and %.2f cores\n"
        "  were stolen by the hypervisor%s\n",
        core_list(app_cores).c_str(), busy, std::max(0.0, foreign), steal,
        foreign > 0.1 || steal > 0.05 ? " (a loaded machine: the rates below may suffer from it)" : "");
    std::map<std::string, std::pair<double, int>> by_name;
    int unpinned = 0;
    for (const auto& [tid, t] : threads1) {
        if (t.cores != app_cores) ++unpinned;
        auto it = threads0.find(tid);
        const double d = t.cpu_s - (it == threads0.end() ? 0.0 : it->second.cpu_s);
        if (o.per_thread && d / wall >= 0.005)
            std::printf("    tid %-8d %-18s %.3f cores\n", tid, t.name.c_str(), d / wall);
        auto& slot = by_name[t.name];
        slot.first += d;
        ++slot.second;
    }
    std::vector<std::pair<std::string, std::pair<double, int>>> rows(by_name.begin(), by_name.end());
    std::sort(rows.begin(), rows.end(),
              [](const auto& x, const auto& y) { return x.second.first > y.second.first; });
    for (const auto& [name, v] : rows) {
        if (v.first / wall < 0.005) continue;
        std::printf("  %-18s x%-2d %.3f cores\n", name.c_str(), v.second, v.first / wall);
    }
    std::printf("  %zu threads, %d of them allowed other cores than %s\n", threads1.size(), unpinned,
                core_list(app_cores).c_str());
    std::printf(
        "  (a thread's helpers carry its name: ZT6S-decode includes the decoder's slice threads,\n"
        "   Quillmarsh-Soft is the camera feeder with the image library's resize workers, plus the\n"
        "   test camera library's averaging and hashing of each picture; the bench's own name is\n"
        "   the UI thread, preview tick included)\n");

    std::printf(
        "\nApp RSS: %.0f MiB after settling, %.0f MiB at the end, %.0f MiB at the highest (sampled every "
        "second)\n",
        rss0, rss1, rss_high);
    if (!rss_by_minute.empty()) {
        std::printf("  at the end of each minute:");
        for (double m : rss_by_minute) std::printf(" %.0f", m);
        std::printf(" MiB\n");
    }
    std::printf("\nSimulators:\n");
    const std::regex summary("(\\d+) frames encoded \\((\\d+) IDR, (\\d+) late\\).*?(\\d+) dropped");
    for (int k = 0; k < o.sources; ++k) {
        const double cpu = sim_cpu0[k] >= 0 && sim_cpu1[k] >= 0 ? (sim_cpu1[k] - sim_cpu0[k]) / wall : NAN;
        std::smatch m;
        const std::string err = sims[k]->stderr_text();
        std::string tail = "(no summary)";
        if (std::regex_search(err, m, summary)) {
            tail = std::string(m[1]) + " frames encoded, " + std::string(m[2]) + " IDR, " +
                   std::string(m[3]) + " late, " + std::string(m[4]) + " packets dropped";
        }
        std::printf("  sim %d: %.2f cores; %s\n", k + 1, cpu, tail.c_str());
    }

    const double pgm_rate = (s1[0].frame_id - s0[0].frame_id) / wall;
    auto verdict = [](bool ok) { return ok ? "met" : "NOT met"; };
    std::printf("\nTargets%s:\n", foreign > 0.1 || steal > 0.05 ? " (on a loaded machine, see above)" : "");
    std::printf("  no backlog resyncs or overflows on any source: %s\n", verdict(no_resyncs));
    if (o.cut_every > 0) {
        std::printf("  Program decoded at 30/s: not judged, %d cuts (one every %.1f s)\n", cuts, o.cut_every);
    } else {
        std::printf("  Program decoded at 30/s (frame_id, within 2 %%): %.2f/s, %s\n", pgm_rate,
                    verdict(pgm_rate >= 0.98 * PROGRAM_RATE));
    }
    std::printf("  camera sends at 30/s (within 2 %%): %.2f/s, %s\n", send_rate,
                verdict(send_rate >= 0.98 * PROGRAM_RATE));
    std::printf("  distinct Program pictures on the camera at 30/s (within 3 %%): %.2f/s, %s\n",
                distinct_rate, verdict(distinct_rate >= 0.97 * PROGRAM_RATE));
    const double excess = static_cast<double>(never) - std::ceil(must_lose);
    std::printf(
        "  Program pictures never sent beyond what a 30 Hz feeder must lose: %.0f, %s; of all, %.2f %% "
        "(<= 1 %%), %s\n",
        std::max(0.0, excess), verdict(excess <= 0), set ? 100.0 * never / set : 0.0,
        verdict(never <= 0.01 * set));
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
