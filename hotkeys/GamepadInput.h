#pragma once
// The gamepads as the poller sees them: a source of raw joystick events.
// The one real source is SDL's joystick subsystem (SdlGamepadInput.cpp);
// a build without SDL gets NoGamepadInput.cpp, which has no gamepads, so
// the poller ends at once and nothing else changes. Tests hand the poller
// a fake.
//
// Threads: made, read and destroyed on the poller thread alone.
#include <memory>
#include <vector>

namespace qv {

struct JoystickEvent {
    enum class Type {
        button_down,  // `index` is the button
        axis_motion,  // `index` is the axis, `value` its deflection, -1.0 to 1.0
    };
    Type type = Type::button_down;
    int index = 0;
    double value = 0.0;
};

class GamepadInput {
public:
    virtual ~GamepadInput() = default;
    // Appends, in order, the button presses and axis motions of the
    // gamepads opened at the start that arrived since the last call;
    // returns without waiting. Everything else (button releases, hats,
    // balls, gamepads arriving or leaving, other devices) is left out. May
    // throw; the poller goes on after a pause.
    virtual void read_events(std::vector<JoystickEvent>& out) = 0;
};

// Starts the joystick layer and opens every gamepad present now; gamepads
// attached later are not opened. Null when there is no joystick layer (no
// SDL in this build, or SDL fails to start). Closes the gamepads and shuts
// the layer down when destroyed.
std::unique_ptr<GamepadInput> open_gamepad_input();

}  // namespace qv
