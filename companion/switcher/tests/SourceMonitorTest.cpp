// What the operator is told of each source: the signal state rules, and
// the figures against real phone simulators.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "companion/switcher/MonoClock.h"
#include "companion/switcher/SourceMonitor.h"
#include "companion/switcher/Switcher.h"
#include "companion/switcher/tests/TestLoop.h"
#include "companion/tests/OnAirSupport.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "testsupport/PhoneSimProcess.h"
#include "zt6s/AudioRouter.h"
#include "zt6s/ControlClient.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Checks what the operator is shown of a source: its signal state, its texts and its measured
// figures. The first tests build a source or its health by hand at chosen times and use no
// network, while the printer test runs on a clock it moves itself. The rest run a Switcher on a
// TestLoop against phone simulator processes. There the monitor is polled from inside the loop's
// wait conditions, so a wait both drives the figures and checks them. Times are in nanoseconds,
// and S is one second of them.
constexpr std::int64_t S = 1'000'000'000;

TEST(SignalState, FollowsTheConnectionItsReceiverAndItsPictures) {
    struct Case {
        const char* what;
        bool connected, pending, unreachable, streaming;
        std::uint64_t failed_in_a_row;
        double picture_age_s;  // < 0: no picture on this connection
        double connected_for_s;
        SignalState signal;
        bool reconnecting;
        const char* tag;
    };
    // The rows bracket the time limits. A connection 0.5 s old without a picture is still
    // connecting, but at 1.5 s it is no_signal; a picture 0.03 s old is live, one 1.2 s old is
    // not. "stream lost at once" shows that a failed attempt overrides the early grace: 0.2 s
    // after the connect it is already no_signal.
    const Case cases[] = {
        {"never connected", false, false, false, false, 0, -1, 0, SignalState::idle, false, ""},
        {"testing the port", false, true, false, false, 0, -1, 0, SignalState::connecting, false, ""},
        {"nothing listening", false, false, true, false, 0, -1, 0, SignalState::unreachable, false,
         "UNREACHABLE"},
        {"just connected", true, false, false, true, 0, -1, 0.5, SignalState::connecting, false, ""},
        {"connected, no picture yet", true, false, false, true, 0, -1, 1.5, SignalState::no_signal, false,
         "NO SIGNAL"},
        {"pictures flowing", true, false, false, true, 0, 0.03, 60, SignalState::live, false, ""},
        {"pictures stopped", true, false, false, true, 0, 1.2, 60, SignalState::no_signal, false,
         "NO SIGNAL"},
        {"stream lost", true, false, false, false, 3, 2.0, 60, SignalState::no_signal, true, "NO SIGNAL"},
        {"stream lost at once", true, false, false, false, 1, -1, 0.2, SignalState::no_signal, true,
         "NO SIGNAL"},
        {"stream back, no picture yet", true, false, false, true, 0, 3.0, 60, SignalState::no_signal, false,
         "NO SIGNAL"},
    };
    // The registry can stay empty because health() is handed the source itself.
    SourceRegistry none;
    const SourceMonitor monitor(none);
    // Every age below is counted back from this fixed time, so the results don't depend on how
    // fast the test runs.
    const std::int64_t now = 1000 * S;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhoneSource src("k", "Phone", "127.0.0.1", 1);
        src.connected = c.connected;
        // Only the presence of a pending attempt matters here; it is never run.
        if (c.pending) src.pending = std::make_shared<ConnectAttempt>();
        src.unreachable = c.unreachable;
        // The connect time is in seconds, while picture times are in nanoseconds: connected for
        // 0.5 s gives (1000 - 0.5) * S / 1e9 = 999.5. The ConnectAttempt passed along marks a
        // connect as having been made, without which control would not be reported down.
        src.conn =
            std::make_shared<SourceConnection>((now - static_cast<std::int64_t>(c.connected_for_s * S)) / 1e9,
                                               std::make_shared<ConnectAttempt>());
        // A connected row has made one attempt more than it has failed, so 3 failures give 4
        // attempts. Zero would mean that no receiver has run on the connection.
        src.conn->receiver.attempts = c.connected ? 1 + c.failed_in_a_row : 0;
        src.conn->receiver.streaming = c.streaming;
        src.conn->receiver.failed_in_a_row = c.failed_in_a_row;
        // A negative age leaves last_picture_ns at its initial value, which stands for no picture
        // yet.
        if (c.picture_age_s >= 0)
            src.conn->decode.last_picture_ns = now - static_cast<std::int64_t>(c.picture_age_s * S);
        const SourceHealth h = monitor.health(src, now);
        EXPECT_EQ(h.signal, c.signal);
        EXPECT_EQ(h.reconnecting, c.reconnecting);
        if (c.reconnecting) {
            EXPECT_EQ(h.attempt, c.failed_in_a_row);
        }
        // The control client was never connected: down, once connected.
        EXPECT_EQ(h.control_down, c.connected);
        // Control is down in every connected row and can supply a tag of its own, as for a live
        // source, so the tag is compared only where the source is not connected.
        if (!c.connected) {
            EXPECT_EQ(signal_tag(h), c.tag);
        }
    }
}

// The counterpart of the table above: the connected flag is set, but the source keeps the
// connection it was made with. The result must stay at connecting, with control not called down,
// since nothing has been tried yet that could have failed.
TEST(SignalState, NothingIsClaimedOfAConnectionNoReceiverOrConnectHasRunOn) {
    SourceRegistry none;
    const SourceMonitor monitor(none);
    PhoneSource src("k", "Phone", "127.0.0.1", 1);
    src.connected = true;  // the idle connection: no receiver, no connect attempt
    const SourceHealth h = monitor.health(src);
    EXPECT_EQ(h.signal, SignalState::connecting);
    EXPECT_FALSE(h.control_down);
    EXPECT_EQ(signal_tag(h), "");
}

TEST(SignalState, TextsSayWhatTheOperatorMustKnow) {
    SourceHealth lost;
    lost.signal = SignalState::no_signal;
    lost.reconnecting = true;
    lost.attempt = 3;
    EXPECT_EQ(health_text(lost), "reconnecting · attempt 3");
    // The attempt number belongs to the health text only; the Program state leaves it out, so its
    // text stays the same from one attempt to the next.
    EXPECT_EQ(program_state_text("Phone A", lost), "Phone A · NO SIGNAL · reconnecting");
    SourceHealth dead_control;
    dead_control.signal = SignalState::live;
    dead_control.control_down = true;
    // Lost control doesn't change the signal: the tag and health text report the control, while
    // the Program text still says live.
    EXPECT_EQ(signal_tag(dead_control), "CONTROL DOWN");
    EXPECT_EQ(health_text(dead_control), "control down");
    EXPECT_EQ(program_state_text("Phone A", dead_control), "Phone A · live · control down");
    SourceHealth fine;
    fine.signal = SignalState::live;
    EXPECT_EQ(signal_tag(fine), "");
    EXPECT_EQ(health_text(fine), "");
}

TEST(StatsPrinter, PrintsEverySourceOnceEveryPeriod) {
    std::int64_t now = 5 * S;
    std::vector<std::string> lines;
    // The clock is captured by reference, so moving `now` in the loop below moves the printer's
    // time too.
    auto printer = stats_printer(
        10.0, [&](const std::string& l) { lines.push_back(l); }, [&] { return now; });
    SourceFigures a;
    a.key = "127.0.0.2:8787";
    a.name = "Phone A";
    a.fps = 29.97;
    a.kbps = 4800;
    a.width = 1280;
    a.height = 720;
    a.health.signal = SignalState::live;
    SourceFigures b = a;
    b.key = "127.0.0.3:8787";
    b.name = "Phone B";
    b.health.signal = SignalState::no_signal;
    b.health.reconnecting = true;
    b.health.attempt = 2;
    // The clock runs from 5 s to 25 s in 21 calls. Lines are due on the first call and then at 15
    // s and 25 s, which makes 3 rounds of 2 sources, or 6 lines. Starting at 5 s shows that the
    // period counts from the first call, not from clock zero.
    for (int second = 0; second < 21; ++second, now += S) printer({a, b});
    // At 0 s, 10 s and 20 s.
    ASSERT_EQ(lines.size(), 6u);
    // rfind with position 0 matches only at the start of the line, so this is a prefix test. The
    // rate is rounded to one decimal: 29.97 prints as 30.0.
    EXPECT_EQ(lines[0].rfind("stats 127.0.0.2:8787 \"Phone A\" fps=30.0 kbps=4800 size=1280x720", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(" state=live"), std::string::npos);
    // A state with blanks in it is quoted, whereas the single word live above is not.
    EXPECT_NE(lines[1].find(" state=\"reconnecting · attempt 2\""), std::string::npos) << lines[1];
}

// The switcher with a loop of its own standing in for the UI thread.
struct MonitorFixture : ::testing::Test {
    // Made here, not in the constructor, where a derived fixture's
    // options() would not yet be the one called.
    void SetUp() override {
        SwitcherHooks h;
        // The hook holds its own share of the loop, so a step posted late from another thread
        // still finds a loop to go to.
        h.post = [loop = loop](std::function<void()> step) { loop->post(std::move(step)); };
        h.status_line = [this](const std::string& t) { lines.push_back(t); };
        SwitcherOptions o;
        o.control.connect_timeout = 1500ms;
        o.control.io_timeout = 1500ms;
        o.receiver.retry_pause = 200ms;
        // Called after the defaults are set and before the Switcher is made, so a derived fixture
        // can override any of them.
        options(o);
        sw = std::make_unique<Switcher>(std::make_shared<AudioRouter>(), std::make_shared<SoftcamOutput>(), h,
                                        o);
    }
    ~MonitorFixture() override {
        // sw is null if SetUp did not get as far as making it. After the stop, the loop runs
        // briefly so that steps already posted are carried out while the fixture's members still
        // exist.
        if (sw) sw->stop_all();
        loop->run_for(20ms);
    }
    virtual void options(SwitcherOptions&) {}
    SourceHealth health(const std::string& key) { return sw->health_of(key); }
    // Figures are taken as the window takes them, while waiting.
    bool wait_signal(const std::string& key, SignalState s, std::chrono::milliseconds timeout = 10s) {
        // Each check polls before it reads the health, so the wait itself keeps the figures and
        // the status line moving.
        return loop->run_until(
            [&] {
                sw->monitor.poll();
                return health(key).signal == s;
            },
            timeout);
    }
    bool said(const std::string& text) const {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    std::shared_ptr<test::TestLoop> loop = std::make_shared<test::TestLoop>();
    std::vector<std::string> lines;
    // Declared last and so destroyed first: the status hook writes to `lines`, which must outlive
    // the Switcher.
    std::unique_ptr<Switcher> sw;
};

// Compares the monitor with the simulator in two ways: the running totals against all that was
// sent, and the mean of the sampled rates against what was sent during the ten seconds.
TEST_F(MonitorFixture, FiguresAgreeWithTheSimulatorsOwnCountsOverTenSeconds) {
    test::PhoneSimProcess sim("127.0.0.41", {"--name", "Counted", "--no-beacon", "--quiet"});
    ASSERT_TRUE(sim.wait_ready());
    const std::string key = sw->add_manual_source(sim.host(), sim.stream_port());
    sw->cut_key(key);
    const auto src = sw->sources.find(key);
    // The baseline counts below must come from the connection that carries the stream, so wait
    // until its receiver has completed a handshake.
    ASSERT_TRUE(loop->run_until([&] { return src->connected && src->conn->receiver.handshakes.load() > 0; }));
    const double t0 = mono_now();
    const std::uint64_t units0 = src->conn->buffer->counters().received_units;
    const std::uint64_t bytes0 = src->conn->buffer->counters().received_bytes;

    // Ten seconds of figures, taken as the window takes them.
    double fps_sum = 0, kbps_sum = 0;
    int samples = 0;
    loop->run_until(
        [&] {
            // poll() tells whether new figures were taken. Counting only then keeps one set of
            // figures from being added again on each pass of the loop.
            if (sw->monitor.poll()) {
                const SourceFigures* f = sw->monitor.figures_for(key);
                // Figures without a rate yet would pull the mean down, so they are left out.
                if (f && f->fps > 0) {
                    fps_sum += f->fps;
                    kbps_sum += f->kbps;
                    ++samples;
                }
            }
            // This ends the wait; the 12 s limit is only a backstop. A run that gave too few
            // figures is caught by the check on `samples` further down.
            return mono_now() - t0 >= 10.0;
        },
        12s);

    // The simulator's own counts, from its summary as it ends; whatever it
    // sent has been read once the receiver sees the stream end.
    sim.signal(SIGTERM);
    // Taken before waiting for the exit, so the time the simulator needs to shut down does not
    // stretch the window and lower the expected rates.
    const double t1 = mono_now();
    ASSERT_TRUE(sim.wait_exit(10s).has_value());
    ASSERT_TRUE(loop->run_until([&] { return !src->conn->receiver.streaming.load(); }));
    std::smatch m;
    const std::string err = sim.err();
    ASSERT_TRUE(std::regex_search(err, m, std::regex("(\\d+) pictures sent \\((\\d+) video bytes\\)")))
        << err;
    const double sent_pictures = std::stod(m[1]);
    const double sent_bytes = std::stod(m[2]);
    // A time 10 s ahead makes a new set of figures due at once, so the totals include the last
    // units read.
    sw->monitor.poll(steady_now_ns() + 10 * S);
    const SourceFigures* total = sw->monitor.figures_for(key);
    ASSERT_TRUE(total);
    EXPECT_NEAR(static_cast<double>(total->units), sent_pictures, sent_pictures * 0.05);
    EXPECT_NEAR(static_cast<double>(total->video_bytes), sent_bytes, sent_bytes * 0.05);
    EXPECT_EQ(total->width, 1280);
    EXPECT_EQ(total->height, 720);

    // The per-second rates against what the simulator sent in the ten
    // seconds (its totals less what had come before they began).
    ASSERT_GE(samples, 8);
    // With 330 pictures in all, 30 of them before the window, and 10 s between t0 and t1, this
    // gives 30 fps.
    const double window_fps = (sent_pictures - static_cast<double>(units0)) / (t1 - t0);
    // Bytes to kilobits per second: 6,000,000 bytes in 10 s are 48,000 kilobits, or 4800 kbps.
    const double window_kbps = (sent_bytes - static_cast<double>(bytes0)) * 8.0 / 1000.0 / (t1 - t0);
    EXPECT_NEAR(fps_sum / samples, window_fps, window_fps * 0.05);
    EXPECT_NEAR(kbps_sum / samples, window_kbps, window_kbps * 0.05);
}

TEST_F(MonitorFixture, AKilledPhoneIsNoSignalWithinASecondAndAHalfAndLiveAgainOnceRestarted) {
    test::PhoneSimProcess sim("127.0.0.42", {"--name", "Killed", "--no-beacon", "--quiet"});
    ASSERT_TRUE(sim.wait_ready());
    // Kept for the restart: the source is known by host and port, so the phone must come back on
    // the same port to be found again.
    const int port = sim.stream_port();
    const std::string key = sw->add_manual_source(sim.host(), port);
    sw->cut_key(key);
    ASSERT_TRUE(wait_signal(key, SignalState::live));

    const auto killed_at = std::chrono::steady_clock::now();
    sim.kill();
    // The wait allows 5 s, well over the limit checked next, so a late change fails with its
    // measured time and not just as a timeout.
    ASSERT_TRUE(wait_signal(key, SignalState::no_signal, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 1500ms);
    // The receiver goes on trying and says which attempt it is at.
    ASSERT_TRUE(loop->run_until([&] { return health(key).attempt >= 2; }));
    EXPECT_TRUE(health(key).reconnecting);
    EXPECT_EQ(signal_tag(health(key)), "NO SIGNAL");
    // The status line says so, as the Program source's state.
    ASSERT_TRUE(loop->run_until([&] {
        sw->monitor.poll();
        return said("Manual 127.0.0.42 · NO SIGNAL · reconnecting");
    }));

    sim.restart(port);
    ASSERT_TRUE(sim.wait_ready());
    ASSERT_TRUE(wait_signal(key, SignalState::live, 15s));
    EXPECT_FALSE(health(key).reconnecting);
    ASSERT_TRUE(loop->run_until([&] {
        sw->monitor.poll();
        return said("Manual 127.0.0.42 · live");
    }));
}

TEST_F(MonitorFixture, AnUnreachablePhoneAndAStalledControlChannelAreToldApart) {
    const int dead = test::dead_port("127.0.0.43");
    const std::string gone = sw->add_manual_source("127.0.0.43", dead);
    sw->connect_key(gone);
    ASSERT_TRUE(wait_signal(gone, SignalState::unreachable));
    EXPECT_EQ(signal_tag(health(gone)), "UNREACHABLE");

    // Pictures flow, but the control channel never answers its first
    // request: the connect gives up and camera control is down.
    test::PhoneSimProcess stalled("127.0.0.44",
                                  {"--name", "Mute", "--no-beacon", "--quiet", "--stall-control"});
    ASSERT_TRUE(stalled.wait_ready());
    const std::string key = sw->add_manual_source(stalled.host(), stalled.stream_port());
    sw->connect_key(key);
    ASSERT_TRUE(wait_signal(key, SignalState::live));
    // The signal goes live first. Control is reported down only once its connect has given up,
    // which the fixture's 1500 ms timeouts keep short.
    ASSERT_TRUE(loop->run_until([&] { return health(key).control_down; }));
    EXPECT_EQ(signal_tag(health(key)), "CONTROL DOWN");
    EXPECT_EQ(health(key).signal, SignalState::live);

    // A healthy phone's control is not down at any moment of its connect.
    test::PhoneSimProcess fine("127.0.0.45", {"--name", "Fine", "--no-beacon", "--quiet"});
    ASSERT_TRUE(fine.wait_ready());
    const std::string ok = sw->add_manual_source(fine.host(), fine.stream_port());
    sw->connect_key(ok);
    bool ever_down = false;
    ASSERT_TRUE(loop->run_until([&] {
        // Latched on each check, so control reported down for a moment during the connect is
        // remembered even if it has recovered by the end.
        ever_down = ever_down || health(ok).control_down;
        return health(ok).signal == SignalState::live && sw->sources.find(ok)->control->is_connected();
    }));
    EXPECT_FALSE(ever_down);
}

struct BackloggedMonitor : MonitorFixture {
    void options(SwitcherOptions& o) override {
        // Any unit waiting at a pass counts as a backlog, at once: every
        // unit of a phone at its own pace forces one, and nothing else
        // (an overflow, a failed decode) does.
        o.decode.backlog_depth = 0;
        o.decode.backlog_passes = 1;
    }
};

TEST_F(BackloggedMonitor, ResyncsAndDropsOfAForcedBacklogAreCounted) {
    test::PhoneSimProcess sim("127.0.0.46", {"--name", "Behind", "--no-beacon", "--quiet"});
    ASSERT_TRUE(sim.wait_ready());
    const std::string key = sw->add_manual_source(sim.host(), sim.stream_port());
    sw->connect_key(key);
    const auto src = sw->sources.find(key);
    ASSERT_TRUE(loop->run_until(
        [&] {
            sw->monitor.poll();
            const SourceFigures* f = sw->monitor.figures_for(key);
            return f && f->resyncs >= 3 && f->dropped >= 3;
        },
        20s));
    // The figures are the queue's and the decoder's own counts, taken
    // before these (which only grow).
    sw->monitor.poll(steady_now_ns() + 100 * S);
    // Copied by value, and before the counters below are read. Units go on arriving meanwhile, so
    // the figures can only be equal to or behind those counts, which is why they are compared with
    // LE and not for equality.
    const SourceFigures f = *sw->monitor.figures_for(key);
    const FrameBufferCounters q = src->conn->buffer->counters();
    const DecodeCountsSnapshot d = src->conn->decode.snapshot();
    // No overflow and no failed decode means that the resyncs counted came from the backlog alone.
    EXPECT_EQ(q.overflows, 0u);
    EXPECT_EQ(d.decode_failures, 0u);
    EXPECT_GE(d.backlog_resyncs, 3u);
    EXPECT_GE(q.dropped_backlog, 1u);
    EXPECT_LE(f.resyncs, d.backlog_resyncs);
    // The single dropped figure covers all four ways a unit can leave the queue undecoded, so it
    // is held against their sum.
    EXPECT_LE(f.dropped, q.discarded_waiting + q.dropped_overflow + q.dropped_backlog + q.dropped_resync);
}

}  // namespace
}  // namespace qv
