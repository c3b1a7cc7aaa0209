// Gamepads through SDL's joystick subsystem. Only this file knows SDL.
#include <SDL.h>

#include <algorithm>
#include <memory>
#include <set>

#include "hotkeys/GamepadInput.h"

namespace qv {

namespace {

struct JoystickCloser {
    void operator()(SDL_Joystick* joystick) const { SDL_JoystickClose(joystick); }
};
using JoystickPtr = std::unique_ptr<SDL_Joystick, JoystickCloser>;

class SdlGamepadInput final : public GamepadInput {
public:
    SdlGamepadInput() = default;
    ~SdlGamepadInput() override {
        _joysticks.clear();
        // The subsystem is counted: a joystick user elsewhere in the
        // process (a test driving virtual gamepads) keeps it running.
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    SdlGamepadInput(const SdlGamepadInput&) = delete;
    SdlGamepadInput& operator=(const SdlGamepadInput&) = delete;

    void open_present() {
        const int count = SDL_NumJoysticks();
        for (int index = 0; index < count; ++index) {
            JoystickPtr joystick(SDL_JoystickOpen(index));
            if (!joystick) continue;
            _instances.insert(SDL_JoystickInstanceID(joystick.get()));
            _joysticks.push_back(std::move(joystick));
        }
    }

    void read_events(std::vector<JoystickEvent>& out) override {
        SDL_Event event;
        while (SDL_PollEvent(&event) == 1) {
            if (event.type == SDL_JOYBUTTONDOWN && ours(event.jbutton.which)) {
                out.push_back({JoystickEvent::Type::button_down, event.jbutton.button, 0.0});
            } else if (event.type == SDL_JOYAXISMOTION && ours(event.jaxis.which)) {
                const double value = std::clamp(event.jaxis.value / 32767.0, -1.0, 1.0);
                out.push_back({JoystickEvent::Type::axis_motion, event.jaxis.axis, value});
            }
        }
    }

private:
    // A gamepad attached after the start is not ours, even when something
    // else in the process has opened it.
    bool ours(SDL_JoystickID id) const { return _instances.count(id) != 0; }

    std::vector<JoystickPtr> _joysticks;
    std::set<SDL_JoystickID> _instances;
};

}  // namespace

std::unique_ptr<GamepadInput> open_gamepad_input() {
    // The app handles SIGINT and SIGTERM itself; SDL must not take them.
    // There is no SDL window to hold focus, so events come in background.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return nullptr;
    auto input = std::make_unique<SdlGamepadInput>();
    input->open_present();
    return input;
}

}  // namespace qv
