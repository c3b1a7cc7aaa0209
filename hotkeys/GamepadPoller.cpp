/*
 * Runs a background loop that turns raw gamepad events into pad events for a callback. start()
 * puts the stop and ended events and copies of both functions into a Run that the thread co-owns,
 * so the loop never touches the poller itself. stop() only sets an event the loop checks; the
 * thread answers by setting ended, which start() and wait_ended() read.
 */
#include "hotkeys/GamepadPoller.h"

#include <system_error>
#include <vector>

#include "hotkeys/AxisLatch.h"
#include "platform/Thread.h"

namespace qv {

GamepadPoller::GamepadPoller(EventCallback on_event, InputFactory open_input)
    : _on_event(std::move(on_event)), _open_input(std::move(open_input)) {}

GamepadPoller::~GamepadPoller() { stop(); }

void GamepadPoller::start() {
    if (_current && !_current->stop.is_set() && !_current->ended.is_set()) return;
    // A new Run each time: a stopped thread still winding down keeps its own set stop event and
    // cannot be revived by this start.
    auto run = std::make_shared<Run>();
    run->on_event = _on_event;
    run->open_input = _open_input;
    _current = run;
    try {
        start_background_thread("Quillmarsh-Pad", [run] { _run(run); });
    } catch (const std::system_error&) {
        // No thread, no gamepads; the app runs on without them.
        run->ended.set();
    }
}

void GamepadPoller::stop() {
    if (_current) _current->stop.set();
}

bool GamepadPoller::wait_ended(std::chrono::milliseconds timeout) const {
    return !_current || _current->ended.wait_for(timeout);
}

void GamepadPoller::_run(const std::shared_ptr<Run>& run) {
    std::unique_ptr<GamepadInput> input;
    try {
        if (run->open_input) input = run->open_input();
    } catch (...) {
        input.reset();
    }
    if (input) {
        AxisLatch latch;
        std::vector<JoystickEvent> events;
        while (!run->stop.is_set()) {
            const auto pass_start = std::chrono::steady_clock::now();
            try {
                events.clear();
                input->read_events(events);
                for (const JoystickEvent& e : events) {
                    if (e.type == JoystickEvent::Type::button_down) {
                        run->on_event(PadEvent::button_press(e.index));
                    } else if (const auto direction = latch.reading(e.index, e.value)) {
                        run->on_event(PadEvent::axis_push(e.index, *direction));
                    }
                }
            } catch (...) {
                // A throw drops the rest of this pass's events, since the next pass clears the
                // list.
                if (run->stop.wait_for(PAD_FAILURE_PAUSE)) break;
                continue;
            }
            // A pass that took 5 ms rests about 11.7 ms; one longer than the interval goes
            // straight on.
            const auto rest = pass_start + PAD_PASS_INTERVAL - std::chrono::steady_clock::now();
            if (rest > std::chrono::nanoseconds::zero() && run->stop.wait_for(rest)) break;
        }
    }
    // The joystick layer is shut down before the thread says it has ended.
    try {
        input.reset();
    } catch (...) {
    }
    run->ended.set();
}

}  // namespace qv
