// soak_hostile [--seconds S] [--report FILE]
//
// The app under hostile phones for a long while: the app runs in this
// process (offscreen Qt, the test camera library as the virtual camera)
// with 4 phone simulators on loopback, all connected, Program cut to the
// next phone every 3 s. A thread of its own keeps changing what each phone
// does, one phone every few seconds, in turn: good; restarted (killed, then
// started again on the same port); control replies stalled; closing in the
// middle of a payload; a wrong magic; an oversized packet; replies a few
// seconds late; a reply never sent; a flood of key units.
//
// Reported at the end (and to FILE): the app's resident memory, threads and
// open descriptors at the start and the end (after a warm-up) with their
// highest value; the window's longest stall; pictures per second reaching
// the camera library (mean, fewest in any second, seconds with none); every
// gap of more than 100 ms between two camera sends; and every gap of more
// than 100 ms between two new Program pictures while the Program phone was
// good and had been for a second (gaps at a cut or while its phone
// misbehaved are counted apart). S defaults to 120; scripts/soak.sh runs
// it, for 600 s with --long.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "companion/CompanionApp.h"
#include "companion/TrayFacility.h"
#include "testsupport/PhoneSimProcess.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double now_s() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

class NoTray : public qv::TrayFacility {
public:
    bool available() const override { return false; }
    void show(const QString&, const QImage&, const QString&, std::function<void()>,
              std::function<void()>) override {}
    void hide() override {}
};

struct ProcStats {
    double rss_mib = 0;
    int threads = 0;
    int fds = 0;
};

ProcStats proc_stats() {
    ProcStats s;
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            in >> kib;
            s.rss_mib = kib / 1024.0;
        } else if (key == "Threads:") {
            in >> s.threads;
        }
        in.ignore(1 << 20, '\n');
    }
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++s.fds;
    return s;
}

struct Behaviour {
    const char* name;
    std::vector<std::string> args;
    bool good;
    bool restart_only = false;  // killed and started again, then good
};

const std::vector<Behaviour>& behaviours() {
    static const std::vector<Behaviour> b = {
        {"good", {}, true},
        {"restarted", {}, true, true},
        {"control stalled", {"--stall-control"}, false},
        {"closes mid-payload", {"--close-mid-payload", "--fault-after", "150"}, false},
        {"wrong magic", {"--bad-magic"}, false},
        {"oversized packet", {"--oversized-packet", "--fault-after", "120"}, false},
        {"replies 3 s late", {"--reply-delay", "3"}, false},
        {"a reply never sent", {"--drop-reply", "3"}, false},
        {"key-unit flood", {"--flood-keyframes", "--flood-rate", "4000000"}, false},
    };
    return b;
}

struct PhoneState {
    std::string host;
    int port = 0;
    int behaviour = 0;
    double since = 0;  // when the current behaviour began
};

struct Event {
    double t;
    int phone;
    bool good;
};

struct CameraSend {
    double t;
    std::string hash;
};

std::vector<CameraSend> read_sends(const std::string& path) {
    std::vector<CameraSend> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("send ", 0) != 0) continue;
        std::istringstream f(line.substr(5));
        CameraSend s;
        f >> s.t;
        const auto h = line.rfind("H=");
        if (h != std::string::npos) s.hash = line.substr(h + 2);
        out.push_back(s);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 120;
    std::string report_path;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--report") && i + 1 < argc) {
            report_path = argv[++i];
        } else {
            std::fprintf(stderr, "usage: soak_hostile [--seconds S] [--report FILE]\n");
            return 2;
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);

    const auto dir = qv::test::make_temp_dir("qv-soak");
    const std::string camera_log = (dir / "camera.log").string();
    ::setenv("QV_FAKE_SOFTCAM_LOG", camera_log.c_str(), 1);

    // The phones, each on an address of its own.
    constexpr int PHONES = 4;
    std::vector<std::unique_ptr<qv::test::PhoneSimProcess>> sims;
    std::vector<PhoneState> phones(PHONES);
    const std::vector<std::string> base = {"--no-beacon", "--quiet"};
    for (int i = 0; i < PHONES; ++i) {
        phones[i].host = "127.0.44." + std::to_string(i + 1);
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--name", "Soak " + std::to_string(i + 1)});
        sims.push_back(std::make_unique<qv::test::PhoneSimProcess>(phones[i].host, args));
        if (!sims.back()->wait_ready(20s)) {
            std::fprintf(stderr, "soak: phone %d did not start: %s\n", i + 1, sims.back()->err().c_str());
            return 1;
        }
        phones[i].port = sims.back()->stream_port();
        phones[i].since = now_s();
    }

    qv::AppPlatform platform;
    platform.tray = std::make_shared<NoTray>();
    platform.softcam_dir = QV_FAKE_SOFTCAM_DIR;
    auto app = std::make_unique<qv::CompanionApp>("127.0.0.1", 8787, true, true, platform);
    std::vector<std::string> keys;
    for (const auto& p : phones) keys.push_back(app->_add_manual_source(p.host, p.port));
    for (const auto& k : keys) app->_connect_key(k);
    app->_cut_key(keys[0]);

    std::mutex m;  // guards phones and events
    std::vector<Event> events;
    std::vector<std::pair<double, int>> cuts{{now_s(), 0}};
    for (int i = 0; i < PHONES; ++i) events.push_back({now_s(), i, true});

    // What the phones do: one change every few seconds, in turn.
    std::atomic<bool> done{false};
    std::thread chaos([&] {
        int next_phone = 0;
        int faults_given = 0;
        while (!done.load()) {
            for (int i = 0; i < 40 && !done.load(); ++i) std::this_thread::sleep_for(100ms);
            if (done.load()) break;
            const int p = next_phone;
            next_phone = (next_phone + 1) % PHONES;
            // Every other change brings the phone back to good. The faults
            // are given out in turn, one place further on each round, so
            // that every phone meets every fault (the phones take turns as
            // well: a plain turn would give each phone the same two).
            const bool back_to_good = phones[p].behaviour != 0;
            const int faults = static_cast<int>(behaviours().size()) - 1;
            const int b = back_to_good ? 0 : 1 + (faults_given + faults_given / faults) % faults;
            if (!back_to_good) ++faults_given;
            const Behaviour& beh = behaviours()[back_to_good ? 0 : b];
            std::vector<std::string> args = base;
            args.insert(args.end(), {"--name", "Soak " + std::to_string(p + 1)});
            args.insert(args.end(), beh.args.begin(), beh.args.end());
            {
                std::lock_guard lk(m);
                events.push_back({now_s(), p, false});  // restarting: no phone for a moment
            }
            sims[p]->restart(phones[p].port, args);
            const bool up = sims[p]->wait_ready(20s);
            std::lock_guard lk(m);
            phones[p].behaviour = back_to_good ? 0 : b;
            phones[p].since = now_s();
            events.push_back({now_s(), p, up && beh.good});
            std::fprintf(stderr, "soak: t=%.0f phone %d %s\n", now_s() - cuts.front().first, p + 1, beh.name);
        }
    });

    // The UI thread: cuts every 3 s, a stall probe, a sample every second.
    QElapsedTimer clock;
    clock.start();
    qint64 last_probe = -1, longest_stall = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 t = clock.elapsed();
        if (last_probe >= 0) longest_stall = std::max(longest_stall, t - last_probe);
        last_probe = t;
    });
    probe.start();
    int cut_index = 0;
    QTimer cutter;
    cutter.setInterval(3000);
    QObject::connect(&cutter, &QTimer::timeout, [&] {
        cut_index = (cut_index + 1) % PHONES;
        app->_cut_key(keys[cut_index]);
        std::lock_guard lk(m);
        cuts.push_back({now_s(), cut_index});
    });
    cutter.start();
    std::vector<ProcStats> samples;
    QTimer sampler;
    sampler.setInterval(1000);
    QObject::connect(&sampler, &QTimer::timeout, [&] { samples.push_back(proc_stats()); });
    sampler.start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), [&] { QCoreApplication::quit(); });
    QApplication::exec();
    const double end_t = now_s();
    done = true;
    chaos.join();
    app->on_close();
    app.reset();

    // --- the report ----------------------------------------------------------
    std::ostringstream out;
    const double t0 = cuts.front().first;
    out << "soak: " << seconds << " s, " << PHONES << " phones, " << cuts.size() << " cuts, "
        << (events.size() - PHONES) / 2 << " phone changes\n";
    const std::size_t warm = std::min<std::size_t>(10, samples.size() ? samples.size() - 1 : 0);
    if (!samples.empty()) {
        const ProcStats& a = samples[warm];
        const ProcStats& z = samples.back();
        ProcStats hi;
        for (const auto& s : samples) {
            hi.rss_mib = std::max(hi.rss_mib, s.rss_mib);
            hi.threads = std::max(hi.threads, s.threads);
            hi.fds = std::max(hi.fds, s.fds);
        }
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "  resident memory  start %.0f MiB  end %.0f MiB  highest %.0f MiB\n"
                      "  threads          start %d  end %d  highest %d\n"
                      "  open descriptors start %d  end %d  highest %d\n",
                      a.rss_mib, z.rss_mib, hi.rss_mib, a.threads, z.threads, hi.threads, a.fds, z.fds,
                      hi.fds);
        out << buf << "  (start: " << warm << " s in, after the first connects)\n";
    }
    out << "  longest UI stall " << longest_stall << " ms\n";

    const auto sends = read_sends(camera_log);
    std::vector<int> per_second(static_cast<std::size_t>(end_t - t0) + 1, 0);
    for (const auto& s : sends)
        if (s.t >= t0 && s.t < end_t) ++per_second[static_cast<std::size_t>(s.t - t0)];
    if (per_second.size() > 2) per_second.pop_back();  // the last, partial second
    int fewest = 1 << 30, empty = 0;
    double sum = 0;
    for (std::size_t i = 1; i < per_second.size(); ++i) {  // the first second is partial too
        fewest = std::min(fewest, per_second[i]);
        empty += per_second[i] == 0;
        sum += per_second[i];
    }
    char buf[256];
    std::snprintf(
        buf, sizeof buf,
        "  camera: %zu pictures, %.1f per second, fewest in any second %d, seconds without one %d\n",
        sends.size(), per_second.size() > 1 ? sum / (per_second.size() - 1) : 0.0, fewest, empty);
    out << buf;
    int send_gaps = 0;
    for (std::size_t i = 1; i < sends.size(); ++i) {
        if (sends[i].t - sends[i - 1].t > 0.1) {
            ++send_gaps;
            std::snprintf(buf, sizeof buf, "    camera gap %.0f ms at t=%.1f s\n",
                          (sends[i].t - sends[i - 1].t) * 1000, sends[i - 1].t - t0);
            out << buf;
        }
    }
    out << "  camera sends more than 100 ms apart: " << send_gaps << "\n";

    // New Program pictures (a send whose picture differs from the one
    // before) while the Program phone had been good for a second.
    const auto program_at = [&](double t) {
        int p = cuts.front().second;
        double since = cuts.front().first;
        for (const auto& [ct, ci] : cuts)
            if (ct <= t) {
                p = ci;
                since = ct;
            }
        return std::pair{p, since};
    };
    const auto good_since = [&](int phone, double t) {
        double since = -1;
        for (const auto& e : events)
            if (e.phone == phone && e.t <= t) since = e.good ? (since < 0 ? e.t : since) : -1;
        return since;
    };
    int good_gaps = 0, other_gaps = 0;
    double prev_new = -1;
    std::string prev_hash;
    for (const auto& s : sends) {
        if (s.t < t0) continue;
        if (s.hash == prev_hash) continue;
        prev_hash = s.hash;
        if (prev_new >= 0 && s.t - prev_new > 0.1) {
            const auto [p, cut_t] = program_at(prev_new);
            const double g = good_since(p, prev_new);
            const bool clean = g >= 0 && prev_new - std::max(g, cut_t) >= 1.0 && program_at(s.t).first == p &&
                               good_since(p, s.t) == g;
            if (clean) {
                ++good_gaps;
                std::snprintf(buf, sizeof buf, "    Program gap %.0f ms at t=%.1f s (phone %d, good)\n",
                              (s.t - prev_new) * 1000, prev_new - t0, p + 1);
                out << buf;
            } else {
                ++other_gaps;
            }
        }
        prev_new = s.t;
    }
    out << "  new Program pictures more than 100 ms apart with a good Program phone: " << good_gaps << "\n"
        << "  (gaps at a cut or while the Program phone misbehaved or restarted: " << other_gaps << ")\n";
    std::fputs(out.str().c_str(), stdout);
    if (!report_path.empty()) std::ofstream(report_path) << out.str();
    return 0;
}
