// A phone that misbehaves on purpose, one fault per run, with the real app
// in this process, the phone simulator's fault switches and the test camera
// library: on Program and as a plain source, the app must not crash, the
// window must keep answering, memory must stay bounded, the camera must be
// fed every second, and the source must come back once a good phone
// returns on the same address.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <mutex>

#include "companion/CompanionApp.h"
#include "companion/decode/H264Decoder.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/QtTestSupport.h"
#include "zt6s/ControlProtocol.h"
#include "zt6s/KeyframePacer.h"
#include "zt6s/StreamFormat.h"

namespace qv {
namespace {

using test::pump_for;
using test::pump_until;

// Resident memory of this process, in MiB.
double rss_mib() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            in >> kib;
            return kib / 1024.0;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

// The longest time between two runs of a 10 ms timer on the UI thread, and
// the largest resident memory seen at those runs.
class Watch {
public:
    Watch() {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.elapsed();
            if (_last >= 0) longest_stall_ms = std::max(longest_stall_ms, now - _last);
            _last = now;
            if (++_ticks % 10 == 0) peak_rss_mib = std::max(peak_rss_mib, rss_mib());
        });
        _clock.start();
        _timer.start();
    }
    qint64 longest_stall_ms = 0;
    double peak_rss_mib = 0;

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
    int _ticks = 0;
};

struct Fault {
    const char* name;
    std::vector<std::string> sim_args;
    // What the source's status or the status line shows for this fault
    // (empty: nothing in particular).
    std::string shows;
};

// Faults as the phones sent them; the control channel's time-out is
// shortened to 1 s for the run, every other bound is the real one.
const std::vector<Fault>& faults() {
    static const std::vector<Fault> table = {
        {"deep_objects",
         {"--deep-reply-objects", "100000"},
         std::string("stream… (") + REPLY_TOO_DEEP_TEXT + ")"},
        {"deep_arrays",
         {"--deep-reply-arrays", "500000"},
         std::string("stream… (") + REPLY_TOO_DEEP_TEXT + ")"},
        {"trickled_control", {"--trickle-control", "2000"}, "stream… (timed out)"},
        {"keyframe_flood_silent_control", {"--flood-keyframes", "--stall-control"}, ""},
        {"keyframes_2MBps_slow_replies",
         {"--flood-keyframes", "--flood-rate", "2000000", "--reply-delay", "3"},
         ""},
        {"reply_never_sent", {"--drop-reply", "2"}, ""},
        {"replies_of_1MiB", {"--pad-replies", "1048576"}, ""},
        {"picture_8192x8184",
         {"--width", "8192", "--height", "8184", "--fps", "5"},
         picture_too_large_text(8192, 8184)},
        {"audio_chunks_8MB", {"--flood-audio", "8000000"}, ""},
        {"key_units_8MB", {"--flood-keyframes", "--flood-size", "8000000"}, ""},
        {"damaged_units", {"--damage-video"}, ""},
    };
    return table;
}

std::string case_name(const ::testing::TestParamInfo<std::size_t>& info) { return faults()[info.param].name; }

class HostilePhone : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        test::qapp();
        log_path = test::temp_dir("qv-hostile") + "/camera.log";
        ::setenv("QV_FAKE_SOFTCAM_LOG", log_path.c_str(), 1);
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        platform.softcam_dir = QV_FAKE_SOFTCAM_DIR;
        platform.switcher_options.control.connect_timeout = std::chrono::milliseconds(1000);
        platform.switcher_options.control.io_timeout = std::chrono::milliseconds(1000);
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, true, true, platform);
        app->status_var.subscribe([this](const std::string& s) { lines.push_back(s); });
    }
    void TearDown() override {
        if (app && app->root) app->on_close();
        pump_for(20);
        app.reset();
        // Only once the app is gone: its threads (the gamepad's among them) read
        // the environment, and changing it beside them is a data race.
        ::unsetenv("QV_FAKE_SOFTCAM_LOG");
    }
    bool saw_line_containing(const std::string& text) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::string all_lines() const {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }

    std::string log_path;
    std::unique_ptr<CompanionApp> app;
    std::vector<std::string> lines;
};

// Two phones with the same fault: one cut to Program, one connected as a
// plain source.
TEST_P(HostilePhone, NeverCrashesStallsOrGrowsAndTheSourceComesBack) {
    const Fault& fault = faults()[GetParam()];
    struct Phone {
        std::string host;
        std::unique_ptr<test::PhoneSimProcess> sim;
        int port = 0;
        std::string key;
        PhoneSourcePtr src;
    };
    Phone phones[2];  // [0] on Program, [1] a plain source
    for (int i = 0; i < 2; ++i) {
        Phone& p = phones[i];
        p.host = "127.0.33." + std::to_string(10 + GetParam() * 2 + i);
        std::vector<std::string> args = {"--name", "Hostile", "--no-beacon", "--quiet"};
        args.insert(args.end(), fault.sim_args.begin(), fault.sim_args.end());
        p.sim = std::make_unique<test::PhoneSimProcess>(p.host, args);
        ASSERT_TRUE(p.sim->wait_ready(std::chrono::seconds(20))) << p.sim->err();
        p.port = p.sim->stream_port();
        p.key = app->_add_manual_source(p.host, p.port);
        p.src = app->sources.find(p.key);
        ASSERT_TRUE(p.src);
    }
    Watch watch;
    app->_cut_key(phones[0].key);
    app->_connect_key(phones[1].key);

    // Six seconds of the fault, with commands to the Program phone as an
    // operator would give them.
    const std::size_t sends_before = test::read_camera_log(log_path).size();
    QElapsedTimer fault_time;
    fault_time.start();
    for (int second = 0; second < 6; ++second) {
        app->_cmd("zoom_in");
        pump_for(1000);
    }
    for (const Phone& p : phones) {
        SCOPED_TRACE(p.key);
        if (!fault.shows.empty()) {
            // Shown once the phone has sent what brings it on. The simulator
            // makes real pictures: at 8192x8184 its first one needs some
            // 600 MiB, which on a machine whose memory is still new to it
            // (a fresh virtual machine) takes longer than the six seconds.
            const std::string with_name = p.src->name + " · " + fault.shows;
            const auto shown = [&] {
                return p.src->status.get() == fault.shows || saw_line_containing(with_name);
            };
            EXPECT_TRUE(shown() || pump_until(shown, 30000))
                << "status: " << p.src->status.get() << "\nlines:\n"
                << all_lines() << "units received: " << p.src->conn->buffer->counters().received_units;
        }
        // The queues held no more than their bounds, whatever came in.
        EXPECT_LE(p.src->conn->buffer->bytes(), p.src->conn->buffer->max_bytes() + MAX_PAYLOAD_SIZE);
        EXPECT_LE(p.src->conn->audio->bytes(), AudioBuffer::DEFAULT_MAX_BYTES + MAX_PAYLOAD_SIZE);
        // At most two keyframe requests a second went to the phone (the
        // wait above counted in).
        EXPECT_LE(p.src->keyframes->counters().sent,
                  static_cast<std::uint64_t>(2 * fault_time.elapsed() / 1000 + 2));
    }

    // Good phones return on the same addresses and ports. Starting them
    // holds this (the UI) thread, so a new watch takes over after.
    const qint64 stall_with_fault_ms = watch.longest_stall_ms;
    const double rss_with_fault_mib = watch.peak_rss_mib;
    for (Phone& p : phones) {
        p.sim->restart(p.port, {"--name", "Good", "--no-beacon", "--quiet"});
        ASSERT_TRUE(p.sim->wait_ready(std::chrono::seconds(20))) << p.sim->err();
    }
    Watch recovery;
    for (int i = 0; i < 2; ++i) {
        const Phone& p = phones[i];
        SCOPED_TRACE(p.key);
        const long long frames_before = p.src->latest().second;
        EXPECT_TRUE(pump_until(
            [&] {
                return p.src->latest().second > frames_before + 5 &&
                       p.src->status.get().starts_with("Stream OK");
            },
            20000))
            << "status: " << p.src->status.get();
        // Its control channel answers again: opened anew where the old one
        // ended, or, where it never came about, at the next command.
        if (!p.src->control->is_connected()) {
            app->_set_pgm(p.key);  // the next command goes to it
            app->_cmd("state");
        }
        // The first request may still meet the old phone's closed channel
        // and the next opens it anew; on a slow machine a few more may time
        // out while the new phone starts up, so the tries go on for a while.
        struct Outcome {
            std::mutex m;
            int state = 0;  // 0 waiting, 1 answered, 2 failed
            std::string why;
        };
        QElapsedTimer asking;
        asking.start();
        bool answered = false;
        std::string last_failure;
        for (int attempt = 1; !answered && asking.elapsed() < 15000; ++attempt) {
            auto got = std::make_shared<Outcome>();
            p.src->control_worker->request("state", {}, RequestKind::command, [got](const ControlResult& r) {
                std::lock_guard lk(got->m);
                got->state = r.ok && r.reply.value("ok", false) ? 1 : 2;
                got->why = r.ok ? r.reply.dump() : r.message;
            });
            pump_until(
                [&] {
                    std::lock_guard lk(got->m);
                    return got->state != 0;
                },
                5000);
            std::lock_guard lk(got->m);
            answered = got->state == 1;
            if (!answered)
                last_failure =
                    "try " + std::to_string(attempt) + ": " + (got->state == 0 ? "no reply" : got->why);
        }
        EXPECT_TRUE(answered) << "the control channel never answered again (" << last_failure << ")";
    }
    // The Program phone's pictures reach the camera.
    app->_cut_key(phones[0].key);
    EXPECT_TRUE(pump_until(
        [&] {
            const auto s = test::read_camera_log(log_path);
            return s.size() > 10 && s.back().is_landscape_picture();
        },
        10000));

    // The window never stopped answering, memory stayed bounded, and the
    // camera was fed in every second of it.
    const auto sends = test::read_camera_log(log_path);
    ASSERT_GT(sends.size(), sends_before + 30);
    double worst_second = 1e9;
    for (std::size_t i = sends_before; i < sends.size(); ++i) {
        std::size_t j = i;
        while (j < sends.size() && sends[j].t < sends[i].t + 1.0) ++j;
        if (j == sends.size()) break;
        worst_second = std::min(worst_second, static_cast<double>(j - i));
    }
    const qint64 longest_stall_ms = std::max(stall_with_fault_ms, recovery.longest_stall_ms);
    const double peak_rss = std::max(rss_with_fault_mib, recovery.peak_rss_mib);
    RecordProperty("longest_ui_stall_ms", static_cast<int>(longest_stall_ms));
    RecordProperty("peak_rss_mib", static_cast<int>(peak_rss));
    RecordProperty("fewest_camera_pictures_in_a_second", static_cast<int>(worst_second));
    std::printf("%s: longest UI stall %lld ms, peak RSS %.0f MiB, fewest camera pictures in a second %.0f\n",
                fault.name, static_cast<long long>(longest_stall_ms), peak_rss, worst_second);
    // Bounds that tell a fault from a busy machine: a wait on the phone
    // shows as a stall of a second or more, unbounded queues as gigabytes.
    EXPECT_LT(longest_stall_ms, 500) << "longest UI stall";
    EXPECT_LT(peak_rss, 512) << "peak resident memory";
    EXPECT_GE(worst_second, 15) << "the camera missed pictures in some second";
}

INSTANTIATE_TEST_SUITE_P(Faults, HostilePhone, ::testing::Range<std::size_t>(0, faults().size()), case_name);

}  // namespace
}  // namespace qv
