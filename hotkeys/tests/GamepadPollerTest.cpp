// The poller's own rules over a scripted gamepad: which readings become
// pad events, the pacing, failures and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stdexcept>

#include "hotkeys/AxisLatch.h"
#include "hotkeys/GamepadPoller.h"
#include "hotkeys/tests/PadTestSupport.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

JoystickEvent button(int n) { return {JoystickEvent::Type::button_down, n, 0.0}; }
JoystickEvent axis(int n, double value) { return {JoystickEvent::Type::axis_motion, n, value}; }

// A gamepad that gives what the test queues; a queued failure makes one
// read throw. Shared between the test and the input the poller owns.
struct ScriptedPads {
    std::mutex m;
    std::deque<std::optional<JoystickEvent>> pending;  // nullopt: throw here
    std::vector<Clock::time_point> pass_times;
    std::atomic<int> opened{0};
    std::atomic<bool> closed{false};
    StopEvent closed_event;
    std::shared_ptr<test::PassCounter> counter = std::make_shared<test::PassCounter>();

    void push(std::initializer_list<JoystickEvent> events) {
        std::lock_guard lk(m);
        for (const JoystickEvent& e : events) pending.emplace_back(e);
    }
    void push_failure() {
        std::lock_guard lk(m);
        pending.emplace_back(std::nullopt);
    }
};

class ScriptedInput : public GamepadInput {
public:
    explicit ScriptedInput(std::shared_ptr<ScriptedPads> pads) : _pads(std::move(pads)) {}
    ~ScriptedInput() override {
        _pads->closed = true;
        _pads->closed_event.set();
    }
    void read_events(std::vector<JoystickEvent>& out) override {
        bool fail = false;
        {
            std::lock_guard lk(_pads->m);
            _pads->pass_times.push_back(Clock::now());
            while (!_pads->pending.empty()) {
                const std::optional<JoystickEvent> next = _pads->pending.front();
                _pads->pending.pop_front();
                if (!next) {
                    fail = true;
                    break;
                }
                out.push_back(*next);
            }
        }
        _pads->counter->count();
        if (fail) throw std::runtime_error("gamepad read failed");
    }

private:
    std::shared_ptr<ScriptedPads> _pads;
};

class GamepadPollerTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedPads> pads = std::make_shared<ScriptedPads>();
    test::PadEventLog log;
    GamepadPoller::InputFactory scripted() {
        return [p = pads]() -> std::unique_ptr<GamepadInput> {
            ++p->opened;
            return std::make_unique<ScriptedInput>(p);
        };
    }
    // The thread may call back into the test: it must be gone first.
    static void finish(GamepadPoller& poller) {
        poller.stop();
        ASSERT_TRUE(poller.wait_ended(test::PAD_DEADLINE));
    }
};

TEST(AxisLatch, FiresOncePerPushAndRearmsNearTheMiddle) {
    struct Step {
        int axis;
        double value;
        std::optional<int> fires;
    };
    const std::vector<Step> steps = {
        {0, 0.0, {}},  {0, 0.54, {}}, {0, 0.55, 1},   {0, 0.9, {}},   {0, 0.2, {}},
        {0, -0.8, {}}, {0, 0.19, {}}, {0, -0.55, -1}, {0, -1.0, {}},  {0, 1.0, {}},
        {0, -0.1, {}}, {0, 1.0, 1},   {1, -0.6, -1},  {0, 0.0, {}},   {1, -0.7, {}},
        {0, 0.8, 1},   {1, 0.0, {}},  {1, 0.6, 1},    {255, 0.55, 1}, {-3, -0.56, -1},
    };
    AxisLatch latch;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(latch.reading(steps[i].axis, steps[i].value), steps[i].fires) << "step " << i;
    }
    EXPECT_TRUE(latch.latched(1));
    EXPECT_FALSE(latch.latched(7));
}

TEST_F(GamepadPollerTest, ReportsButtonPressesAndAxisPushes) {
    GamepadPoller poller([this](const PadEvent& e) { log.add(e); }, scripted());
    poller.start();
    pads->push({button(3)});
    ASSERT_TRUE(log.wait_for_count(1));
    EXPECT_EQ(log.events()[0], PadEvent::button_press(3));

    // The stick: pushed to 0.8, held (jittering), eased to 0.3, let go to
    // 0.1, pushed the other way to -0.7, then swung across to 0.9 without
    // coming back to the middle; then a second stick on its own axis.
    pads->push({axis(0, 0.8), axis(0, 0.83), axis(0, 0.8), axis(0, 0.3), axis(0, 0.1), axis(0, -0.7),
                axis(0, 0.9), axis(1, 0.6), button(0)});
    ASSERT_TRUE(log.wait_for_count(5));
    ASSERT_TRUE(pads->counter->wait_passes(2));
    const std::vector<PadEvent> expected = {PadEvent::button_press(3), PadEvent::axis_push(0, 1),
                                            PadEvent::axis_push(0, -1), PadEvent::axis_push(1, 1),
                                            PadEvent::button_press(0)};
    EXPECT_EQ(log.events(), expected);
    EXPECT_EQ(log.events()[1].threshold, 0.55);
    finish(poller);
    EXPECT_TRUE(pads->closed);
}

TEST_F(GamepadPollerTest, MakesAtMostSixtyPassesASecond) {
    GamepadPoller poller([](const PadEvent&) {}, scripted());
    poller.start();
    ASSERT_TRUE(pads->counter->wait_passes(12));
    finish(poller);
    std::lock_guard lk(pads->m);
    ASSERT_GE(pads->pass_times.size(), 12u);
    // Each pass begins one interval after the one before at the earliest;
    // a read comes a moment after its pass begins, hence the small slack.
    const auto span = pads->pass_times.back() - pads->pass_times.front();
    const auto intervals = static_cast<int>(pads->pass_times.size() - 1);
    EXPECT_GE(span, intervals * PAD_PASS_INTERVAL - std::chrono::milliseconds(2));
    for (std::size_t i = 1; i < pads->pass_times.size(); ++i) {
        EXPECT_GE(pads->pass_times[i] - pads->pass_times[i - 1],
                  PAD_PASS_INTERVAL - std::chrono::milliseconds(2));
    }
}

TEST_F(GamepadPollerTest, AFailureInAPassIsSwallowed) {
    std::atomic<int> calls{0};
    GamepadPoller poller(
        [&](const PadEvent& e) {
            if (calls++ == 0) throw std::runtime_error("the app's callback failed");
            log.add(e);
        },
        scripted());
    poller.start();
    // The first event's callback throws: the rest of that pass is lost,
    // the next passes go on.
    pads->push({button(1), button(2)});
    ASSERT_TRUE(pads->counter->wait_passes(1));
    pads->push({button(3)});
    ASSERT_TRUE(log.wait_for_count(1));
    // A read that throws: the poller pauses and reads on.
    const auto failed_at = Clock::now();
    pads->push_failure();
    pads->push({button(4)});
    ASSERT_TRUE(log.wait_for_count(2));
    EXPECT_GE(Clock::now() - failed_at, PAD_FAILURE_PAUSE);
    EXPECT_EQ(log.events(), (std::vector<PadEvent>{PadEvent::button_press(3), PadEvent::button_press(4)}));
    finish(poller);
}

TEST_F(GamepadPollerTest, WithoutAJoystickLayerTheThreadEndsAtOnceAndReportsNothing) {
    const std::vector<GamepadPoller::InputFactory> factories = {
        [] { return std::unique_ptr<GamepadInput>(); },
        []() -> std::unique_ptr<GamepadInput> { throw std::runtime_error("no SDL"); },
        nullptr,
    };
    for (const auto& factory : factories) {
        GamepadPoller poller([this](const PadEvent& e) { log.add(e); }, factory);
        poller.start();
        EXPECT_TRUE(poller.wait_ended(test::PAD_DEADLINE));
    }
    EXPECT_TRUE(log.events().empty());
}

TEST_F(GamepadPollerTest, StartsOneThreadAndAFreshOneAfterStop) {
    GamepadPoller poller([this](const PadEvent& e) { log.add(e); }, scripted());
    EXPECT_TRUE(poller.wait_ended(std::chrono::milliseconds(0)));  // none started
    poller.start();
    poller.start();
    ASSERT_TRUE(pads->counter->wait_passes(1));
    EXPECT_EQ(pads->opened, 1);
    pads->push({axis(0, 0.9)});
    ASSERT_TRUE(log.wait_for_count(1));

    poller.stop();
    ASSERT_TRUE(poller.wait_ended(test::PAD_DEADLINE));
    EXPECT_TRUE(pads->closed);
    poller.start();
    ASSERT_TRUE(pads->counter->wait_passes(1));
    EXPECT_EQ(pads->opened, 2);
    // The new thread's latch starts open.
    pads->push({axis(0, 0.9)});
    ASSERT_TRUE(log.wait_for_count(2));
    EXPECT_EQ(log.events()[1], PadEvent::axis_push(0, 1));
    finish(poller);
}

TEST_F(GamepadPollerTest, APollerThatGoesStopsItsThread) {
    auto poller = std::make_unique<GamepadPoller>([](const PadEvent&) {}, scripted());
    poller->start();
    ASSERT_TRUE(pads->counter->wait_passes(1));
    poller.reset();
    // The thread ends by itself and closes the gamepads on its way out.
    EXPECT_TRUE(pads->closed_event.wait_for(test::PAD_DEADLINE));
}

}  // namespace
}  // namespace qv
