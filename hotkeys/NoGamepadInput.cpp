// The build has no SDL: there is no joystick layer, so the poller ends at
// once and no pad event is ever reported.
#include "hotkeys/GamepadInput.h"

namespace qv {

std::unique_ptr<GamepadInput> open_gamepad_input() { return nullptr; }

}  // namespace qv
