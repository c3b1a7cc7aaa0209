#pragma once
// Reads the gamepads on a background thread and reports button presses and
// axis pushes as pad events: a button press as "pad_button" with its
// number; an axis reading through the AxisLatch, so that pushing a stick
// reports one "pad_axis" event with its direction until the stick comes
// back near the middle. Button releases, hats and balls report nothing.
// Gamepads are opened once, when the thread starts; one attached later is
// not seen. Without a joystick layer (no SDL in the build) the thread ends
// at once and nothing is ever reported.
//
// The thread makes at most 60 passes per second (PAD_PASS_INTERVAL): each
// pass reads what arrived, then waits out the rest of its interval on the
// stop event, so it never spins and stop() ends the wait at once. A
// failure inside a pass (the input or the callback throwing) is swallowed:
// the thread pauses PAD_FAILURE_PAUSE and goes on.
//
// Threads: construct, start() and stop() on the UI thread. The callback
// runs on the poller thread and must hand the event over (the app posts
// it to the UI thread); it is called with no lock held. The thread is a
// background thread, never joined: it holds everything it uses, so the
// poller may go before it ends.
#include <chrono>
#include <functional>
#include <memory>

#include "common/StopEvent.h"
#include "hotkeys/GamepadInput.h"
#include "hotkeys/PadEvent.h"

namespace qv {

inline constexpr std::chrono::nanoseconds PAD_PASS_INTERVAL{1'000'000'000 / 60};
inline constexpr std::chrono::milliseconds PAD_FAILURE_PAUSE{250};

class GamepadPoller {
public:
    using EventCallback = std::function<void(const PadEvent&)>;
    using InputFactory = std::function<std::unique_ptr<GamepadInput>()>;

    // Nothing runs yet. `open_input` is called on the poller thread when it
    // starts; the default opens the real gamepads.
    explicit GamepadPoller(EventCallback on_event, InputFactory open_input = open_gamepad_input);
    // Stops the thread (it ends at its next pass).
    ~GamepadPoller();
    GamepadPoller(const GamepadPoller&) = delete;
    GamepadPoller& operator=(const GamepadPoller&) = delete;

    // Starts the poller thread; does nothing while one runs that has not
    // been told to stop. After stop() it starts a fresh thread (with fresh
    // latches) even when the old one has not ended yet. When the system
    // cannot start a thread there are no pad events, and nothing fails.
    void start();
    // Tells the thread to end and returns at once.
    void stop();

    // Waits up to `timeout` for the thread of the last start() to end;
    // true when it has (or none was started). For orderly tests and tools.
    bool wait_ended(std::chrono::milliseconds timeout) const;

private:
    // Everything one thread uses, shared with it.
    struct Run {
        StopEvent stop;
        StopEvent ended;
        EventCallback on_event;
        InputFactory open_input;
    };
    static void _run(const std::shared_ptr<Run>& run);

    EventCallback _on_event;
    InputFactory _open_input;
    std::shared_ptr<Run> _current;  // UI thread only
};

}  // namespace qv
