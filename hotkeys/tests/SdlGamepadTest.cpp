// The poller on SDL's joystick subsystem, with SDL's virtual joystick as
// the gamepad: the same path from SDL's events to pad events that a real
// gamepad takes.
#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>

#include "hotkeys/GamepadPoller.h"
#include "hotkeys/tests/PadTestSupport.h"

namespace qv {
namespace {

constexpr int AXES = 2;
constexpr int BUTTONS = 16;

Sint16 deflection(double fraction) { return static_cast<Sint16>(fraction * 32767.0); }

class SdlGamepadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        ASSERT_TRUE(SDL_VERSION_ATLEAST(2, 0, 14));
    }
    void TearDown() override {
        if (_poller) {
            _poller->stop();
            EXPECT_TRUE(_poller->wait_ended(test::PAD_DEADLINE));
        }
        for (SDL_Joystick* j : _opened) SDL_JoystickClose(j);
        SDL_Quit();
    }

    // Plugs in a virtual gamepad and holds it open, as the test drives it.
    SDL_Joystick* plug_in() {
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, AXES, BUTTONS, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
        _opened.push_back(joystick);
        return joystick;
    }

    // The poller over the real SDL input, its passes counted.
    void start_poller() {
        _poller = std::make_unique<GamepadPoller>([this](const PadEvent& e) { log.add(e); },
                                                  [c = counter]() -> std::unique_ptr<GamepadInput> {
                                                      auto inner = open_gamepad_input();
                                                      if (!inner) return nullptr;
                                                      return std::make_unique<test::CountingInput>(
                                                          std::move(inner), c);
                                                  });
        _poller->start();
        ASSERT_TRUE(counter->wait_passes(1)) << "the poller opened no joystick layer";
    }

    void stop_poller() {
        _poller->stop();
        ASSERT_TRUE(_poller->wait_ended(test::PAD_DEADLINE));
    }

    // Sets an axis and waits until the poller has read it.
    void set_axis(SDL_Joystick* joystick, int axis, double fraction) {
        ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick, axis, deflection(fraction)), 0) << SDL_GetError();
        ASSERT_TRUE(counter->wait_passes(1));
    }
    void press(SDL_Joystick* joystick, int button) {
        ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, button, SDL_PRESSED), 0) << SDL_GetError();
        ASSERT_TRUE(counter->wait_passes(1));
    }
    void release(SDL_Joystick* joystick, int button) {
        ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, button, SDL_RELEASED), 0) << SDL_GetError();
        ASSERT_TRUE(counter->wait_passes(1));
    }

    test::PadEventLog log;
    std::shared_ptr<test::PassCounter> counter = std::make_shared<test::PassCounter>();

private:
    std::unique_ptr<GamepadPoller> _poller;
    std::vector<SDL_Joystick*> _opened;
};

TEST_F(SdlGamepadTest, AButtonPressIsReportedOnceAndItsReleaseNot) {
    SDL_Joystick* pad = plug_in();
    start_poller();
    press(pad, 5);
    ASSERT_TRUE(log.wait_for_count(1));
    release(pad, 5);
    press(pad, 0);
    ASSERT_TRUE(log.wait_for_count(2));
    EXPECT_EQ(log.events(), (std::vector<PadEvent>{PadEvent::button_press(5), PadEvent::button_press(0)}));
}

TEST_F(SdlGamepadTest, TheAxisSequence) {
    SDL_Joystick* pad = plug_in();
    start_poller();
    set_axis(pad, 1, 0.8);
    ASSERT_TRUE(log.wait_for_count(1));
    EXPECT_EQ(log.events(), std::vector<PadEvent>{PadEvent::axis_push(1, 1)});
    set_axis(pad, 1, 0.82);  // held, as a real stick trembles
    set_axis(pad, 1, 0.8);
    set_axis(pad, 1, 0.3);
    set_axis(pad, 1, 0.1);
    EXPECT_EQ(log.events().size(), 1u);
    set_axis(pad, 1, -0.7);
    ASSERT_TRUE(log.wait_for_count(2));
    // The full swing the other way and a second stick.
    set_axis(pad, 1, 1.0);
    set_axis(pad, 0, -1.0);
    ASSERT_TRUE(log.wait_for_count(3));
    ASSERT_TRUE(counter->wait_passes(2));
    EXPECT_EQ(log.events(), (std::vector<PadEvent>{PadEvent::axis_push(1, 1), PadEvent::axis_push(1, -1),
                                                   PadEvent::axis_push(0, -1)}));
}

// Gamepads are opened when the poller starts; one plugged in later, or
// none at all, gives no pad event, whatever else in the process uses it.
TEST_F(SdlGamepadTest, AGamepadPluggedInAfterTheStartIsNotRead) {
    start_poller();
    SDL_Joystick* late = plug_in();
    press(late, 2);
    set_axis(late, 0, 0.9);
    ASSERT_TRUE(counter->wait_passes(2));
    EXPECT_TRUE(log.events().empty());
}

TEST_F(SdlGamepadTest, TheLayerIsSharedWithTheRestOfTheProcess) {
    SDL_Joystick* pad = plug_in();
    start_poller();
    stop_poller();
    // The poller's shut-down leaves the test's own use of SDL working.
    EXPECT_NE(SDL_WasInit(SDL_INIT_JOYSTICK), 0u);
    EXPECT_EQ(SDL_JoystickSetVirtualButton(pad, 1, SDL_PRESSED), 0) << SDL_GetError();
}

// The app ends orderly on SIGINT and SIGTERM; starting the joystick layer
// must leave those signals to it.
TEST(SdlGamepadSignals, ThePollerLeavesTheSignalsToTheApp) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_EVENTS), 0u);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction before {};
        ASSERT_EQ(sigaction(sig, nullptr, &before), 0);
        ASSERT_EQ(before.sa_handler, SIG_DFL);
    }
    auto counter = std::make_shared<test::PassCounter>();
    GamepadPoller poller([](const PadEvent&) {},
                         [counter]() -> std::unique_ptr<GamepadInput> {
                             auto inner = open_gamepad_input();
                             if (!inner) return nullptr;
                             return std::make_unique<test::CountingInput>(std::move(inner), counter);
                         });
    poller.start();
    ASSERT_TRUE(counter->wait_passes(1));
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << "signal " << sig;
    }
    poller.stop();
    ASSERT_TRUE(poller.wait_ended(test::PAD_DEADLINE));
    SDL_Quit();
}

}  // namespace
}  // namespace qv
