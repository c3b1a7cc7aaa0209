// A build without SDL: no joystick layer, so the poller with its default
// input ends at once and reports nothing.
#include <gtest/gtest.h>

#include "hotkeys/GamepadPoller.h"

namespace qv {
namespace {

TEST(NoGamepad, ThePollerEndsAtOnceAndReportsNothing) {
    EXPECT_EQ(open_gamepad_input(), nullptr);
    bool reported = false;
    GamepadPoller poller([&](const PadEvent&) { reported = true; });
    poller.start();
    EXPECT_TRUE(poller.wait_ended(std::chrono::seconds(10)));
    EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace qv
