// The switcher without a window: a loop of its own stands in for the UI
// thread, real phone simulators and loopback sockets stand in for phones.
// What the operator sees is read from the hooks (status line, badge).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "companion/switcher/Switcher.h"
#include "companion/switcher/tests/TestLoop.h"
#include "companion/tests/OnAirSupport.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "zt6s/AudioRouter.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::dead_port;

struct SwitcherFixture : ::testing::Test {
    SwitcherFixture() {
        SwitcherHooks h;
        // The loop is held by the hook: threads of a connection may still
        // post while the fixture goes.
        h.post = [loop = loop](std::function<void()> step) { loop->post(std::move(step)); };
        h.status_line = [this](const std::string& t) { lines.push_back(t); };
        h.program_badge = [this](const std::string& t) { badge = t; };
        h.tiles_changed = [this] { ++tile_rebuilds; };
        h.program_changed = [this](const PhoneSourcePtr& s) { program_loads.push_back(s->key); };
        SwitcherOptions o;
        o.control.connect_timeout = 1500ms;
        o.control.io_timeout = 1500ms;
        o.receiver.retry_pause = 200ms;
        sw = std::make_unique<Switcher>(router, camera, h, o);
    }
    ~SwitcherFixture() override {
        sw->stop_all();
        loop->run_for(20ms);
    }
    std::string status_line() const { return lines.empty() ? std::string() : lines.back(); }
    bool saw_line(const std::string& text) const {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // Runs the UI loop for at most `ms` while measuring how long the caller's
    // own call took: none of the switcher's operations may wait on a phone.
    template <class Fn>
    std::chrono::milliseconds timed(Fn&& fn) {
        const auto t0 = Clock::now();
        fn();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    }

    std::shared_ptr<test::TestLoop> loop = std::make_shared<test::TestLoop>();
    std::shared_ptr<AudioRouter> router = std::make_shared<AudioRouter>();
    std::shared_ptr<SoftcamOutput> camera = std::make_shared<SoftcamOutput>();
    std::vector<std::string> lines;
    std::string badge;
    int tile_rebuilds = 0;
    std::vector<std::string> program_loads;
    std::unique_ptr<Switcher> sw;
};

TEST(PortText, WholeNumbersWithBlanksAroundThemAreTaken) {
    struct Case {
        const char* text;
        std::optional<long long> port;
    };
    for (const Case& c : {Case{"8787", 8787}, Case{" 8787 ", 8787}, Case{"\t+42\n", 42}, Case{"-1", -1},
                          Case{"70000", 70000}, Case{"", std::nullopt}, Case{"abc", std::nullopt},
                          Case{"87 87", std::nullopt}, Case{"8787.0", std::nullopt}, Case{"+", std::nullopt},
                          Case{"0x10", std::nullopt}, Case{"1234567890123456789", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_port_text(c.text), c.port);
    }
}

TEST_F(SwitcherFixture, CutOfAPhoneThatIsNotListeningIsProgramAtOnceAndThenUnreachable) {
    const int port = dead_port("127.0.0.8");
    const std::string key = sw->add_manual_source("127.0.0.8", port);
    sw->cut_key(key);
    // Program and the badge do not wait for the port test.
    EXPECT_EQ(sw->pgm_key->get(), key);
    EXPECT_EQ(badge, "PGM · Manual 127.0.0.8");
    EXPECT_EQ(sw->selected_key, key);
    EXPECT_EQ(program_loads, std::vector<std::string>{key});
    const auto src = sw->sources.find(key);
    EXPECT_EQ(router->get_active(), src->conn->audio);

    ASSERT_TRUE(loop->run_until([&] { return src->status.get() == "unreachable"; }));
    EXPECT_FALSE(src->connected);
    EXPECT_FALSE(src->pending);
    EXPECT_EQ(status_line(),
              "Manual 127.0.0.8 · nothing listening on 127.0.0.8:" + std::to_string(port) +
                  ". Phone: Experimental ON → Serve to Vorodivor ON · USB Debugging authorized "
                  "(check `adb devices`).");
    EXPECT_EQ(sw->pgm_key->get(), key);
}

TEST_F(SwitcherFixture, ManualAddReadsHostAndPortAndReusesTheSource) {
    sw->add_manual("127.0.0.9", "abc");
    EXPECT_EQ(status_line(), "Bad port");
    EXPECT_TRUE(sw->sources.empty());
    EXPECT_TRUE(sw->pgm_key->empty());

    const int port = dead_port("127.0.0.9");
    sw->add_manual("  127.0.0.9 ", " " + std::to_string(port) + " ");
    sw->add_manual("127.0.0.9", std::to_string(port));
    ASSERT_EQ(sw->sources.size(), 1u);
    const std::string key = "127.0.0.9:" + std::to_string(port);
    ASSERT_TRUE(sw->sources.contains(key));
    EXPECT_EQ(sw->sources.find(key)->name, "Manual 127.0.0.9");
    EXPECT_EQ(sw->pgm_key->get(), key);

    // A port outside the TCP range is a number all the same: its test fails.
    sw->add_manual("127.0.0.9", "70000");
    const auto far = sw->sources.find("127.0.0.9:70000");
    ASSERT_TRUE(far);
    ASSERT_TRUE(loop->run_until([&] { return far->status.get() == "unreachable"; }));
    EXPECT_EQ(status_line().rfind("Manual 127.0.0.9 · nothing listening on 127.0.0.9:70000.", 0), 0u);
}

TEST_F(SwitcherFixture, ConnectingTwiceReusesTheConnectionAndAReconnectGetsAFreshOne) {
    test::SimPhone sim("127.0.0.10", "Phone");
    ASSERT_TRUE(sim.ready());
    const std::string key = sw->add_manual_source(sim.host(), sim.port());
    const auto src = sw->sources.find(key);
    sw->connect_key(key);
    sw->connect_key(key);  // still testing the port: nothing more happens
    ASSERT_TRUE(loop->run_until([&] { return src->connected; }));
    const SourceConnectionPtr first = src->conn;
    sw->connect_key(key);
    EXPECT_EQ(status_line(), "Already live · Manual 127.0.0.10");
    EXPECT_EQ(src->conn, first);
    ASSERT_TRUE(loop->run_until([&] { return src->latest().second > 0; }));
    ASSERT_TRUE(loop->run_until([&] { return saw_line("Manual 127.0.0.10 · Stream OK 1280x720@30"); }));

    sw->disconnect_key(key);
    EXPECT_EQ(src->status.get(), "disconnected");
    EXPECT_TRUE(first->stop->is_set());
    EXPECT_FALSE(src->control->is_connected());
    sw->connect_key(key);
    ASSERT_TRUE(loop->run_until([&] { return src->connected; }));
    EXPECT_NE(src->conn, first);
    EXPECT_FALSE(src->conn->stop->is_set());
    EXPECT_GT(src->conn->connect_mono, first->connect_mono);
    ASSERT_TRUE(loop->run_until([&] { return src->latest().second > 0 && src->control->is_connected(); }));
}

TEST_F(SwitcherFixture, AControlChannelThatNeverCameAboutIsTriedAgainBeforeTheNextCommand) {
    // The phone's hello is refused at the connect; the phone app is then
    // restarted with a good one on the same port.
    auto sim = std::make_unique<test::SimPhone>("127.0.0.15", "Phone",
                                                std::vector<std::string>{"--control-hello", "NOPE"});
    ASSERT_TRUE(sim->ready());
    const int port = sim->port();
    const std::string key = sw->add_manual_source(sim->host(), port);
    const auto src = sw->sources.find(key);
    sw->cut_key(key);
    ASSERT_TRUE(
        loop->run_until([&] { return saw_line("Manual 127.0.0.15 · stream… (bad control hello: 'NOPE')"); }));
    EXPECT_FALSE(src->control->is_connected());

    sim.reset();
    sim = std::make_unique<test::SimPhone>("127.0.0.15", "Phone", std::vector<std::string>{}, port);
    ASSERT_TRUE(sim->ready());
    sw->cmd("zoom_in");
    ASSERT_TRUE(loop->run_until([&] { return src->control->is_connected(); }));
    // A stop drops a connect still waiting on the worker; the next connect
    // makes its own all the same.
    sw->disconnect_key(key);
    sw->connect_key(key);
    ASSERT_TRUE(loop->run_until([&] { return src->connected && src->control->is_connected(); }));
}

TEST_F(SwitcherFixture, AStopWhileThePortIsTestedLeavesTheSourceStopped) {
    test::SimPhone sim("127.0.0.14", "Phone");
    ASSERT_TRUE(sim.ready());
    const std::string key = sw->add_manual_source(sim.host(), sim.port());
    const auto src = sw->sources.find(key);
    // Hold the source's worker, so the port test waits behind this job.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    src->control_worker->run([released] { released.wait(); });
    sw->connect_key(key);
    EXPECT_TRUE(src->pending);
    sw->disconnect_key(key);
    release.set_value();
    loop->run_for(300ms);
    EXPECT_FALSE(src->connected);
    EXPECT_EQ(src->status.get(), "disconnected");
    EXPECT_FALSE(src->control->is_connected());
}

TEST_F(SwitcherFixture, ConnectAllTestsEverySourceAndLeavesTheLastSelected) {
    std::vector<std::string> keys;
    for (const char* host : {"127.0.0.11", "127.0.0.12", "127.0.0.13"}) {
        keys.push_back(sw->add_manual_source(host, dead_port(host)));
    }
    sw->connect_all();
    EXPECT_EQ(sw->selected_key, keys.back());
    ASSERT_TRUE(loop->run_until([&] {
        for (const auto& k : keys) {
            if (sw->sources.find(k)->status.get() != "unreachable") return false;
        }
        return true;
    }));
    // The three tests run side by side, each source's on its own worker;
    // every one says what failed.
    for (const char* host : {"127.0.0.11", "127.0.0.12", "127.0.0.13"}) {
        const std::string name = std::string("Manual ") + host;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(name + " · nothing listening", 0) == 0;
        })) << host;
    }
}

TEST_F(SwitcherFixture, APhoneThatNeverAnswersItsControlChannelHoldsNothingUp) {
    test::SimPhone stalled("127.0.0.15", "Stalled", {"--stall-control"});
    test::SimPhone other("127.0.0.16", "Other");
    ASSERT_TRUE(stalled.ready() && other.ready());
    const std::string ks = sw->add_manual_source(stalled.host(), stalled.port());
    const std::string ko = sw->add_manual_source(other.host(), other.port());
    const auto s = sw->sources.find(ks);

    EXPECT_LT(timed([&] { sw->cut_key(ks); }), 100ms);
    EXPECT_EQ(sw->pgm_key->get(), ks);
    ASSERT_TRUE(loop->run_until([&] { return s->connected; }));
    // Its pictures come although every control request hangs.
    ASSERT_TRUE(loop->run_until([&] { return s->latest().second > 10; }));
    EXPECT_LT(timed([&] { sw->cmd("zoom_in"); }), 100ms);
    ASSERT_TRUE(loop->run_until([&] { return saw_line("Manual 127.0.0.15 · stream… (timed out)"); }));
    ASSERT_TRUE(loop->run_until([&] { return saw_line("Control · timed out"); }, 15s));

    // A cut away takes effect at once, whatever the stalled phone's worker
    // is still waiting for.
    EXPECT_LT(timed([&] { sw->cut_key(ko); }), 100ms);
    EXPECT_EQ(sw->pgm_key->get(), ko);
    EXPECT_EQ(badge, "PGM · Manual 127.0.0.16");
    const auto o = sw->sources.find(ko);
    ASSERT_TRUE(loop->run_until([&] { return o->latest().second > 10 && o->control->is_connected(); }));
    EXPECT_EQ(router->get_active(), o->conn->audio);
}

TEST_F(SwitcherFixture, HotkeysStepProgramThroughTheConnectedSourcesInRegistryOrder) {
    // Registry order A, B, C (the tiles would sort them otherwise).
    for (const char* name : {"C phone", "A phone", "B phone"}) {
        auto s = sw->make_source(std::string(name) + ":1", name, "127.0.0.1", 1);
        s->connected = true;
        sw->sources.append(s);
    }
    auto d = sw->make_source("D:1", "D", "127.0.0.1", 1);  // known, not connected
    sw->sources.append(d);
    struct Step {
        std::string action;
        std::string program;  // afterwards
    };
    sw->set_pgm("D:1");  // Program on a source that is not connected
    for (const Step& step :
         {Step{"pgm_next", "C phone:1"}, Step{"pgm_next", "A phone:1"}, Step{"pgm_next", "B phone:1"},
          Step{"pgm_next", "C phone:1"}, Step{"pgm_prev", "B phone:1"}, Step{"pgm_prev", "A phone:1"},
          Step{"pgm_prev", "C phone:1"}}) {
        sw->dispatch_hotkey(step.action);
        EXPECT_EQ(sw->pgm_key->get(), step.program) << step.action;
    }

    sw->selected_key = "A phone:1";
    sw->dispatch_hotkey("pgm_selected");
    EXPECT_EQ(sw->pgm_key->get(), "A phone:1");
    sw->dispatch_hotkey("disconnect_selected");
    EXPECT_FALSE(sw->sources.find("A phone:1")->connected);
    EXPECT_TRUE(sw->pgm_key->empty());

    for (const auto& k : sw->sources.keys()) sw->stop_source(k);
    lines.clear();
    sw->dispatch_hotkey("pgm_prev");
    EXPECT_EQ(status_line(), "No connected phones");
    EXPECT_TRUE(sw->pgm_key->empty());
    sw->dispatch_hotkey("record_toggle");
    EXPECT_EQ(status_line(), "Hotkey needs a Program phone");
    sw->selected_key.clear();
    sw->dispatch_hotkey("pgm_selected");
    EXPECT_EQ(status_line(), "Select a phone tile first");
    const std::size_t said = lines.size();
    sw->dispatch_hotkey("connect_selected");  // nothing selected: nothing happens, nothing said
    EXPECT_EQ(lines.size(), said);
}

TEST_F(SwitcherFixture, CommandsWithNothingOnProgramSayWhatToDo) {
    sw->cmd("zoom_in");
    EXPECT_EQ(status_line(), "Send a source To Program first");
    EXPECT_EQ(sw->pgm_control(), nullptr);
}

}  // namespace
}  // namespace qv
