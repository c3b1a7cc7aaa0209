#pragma once
// What the gamepad tests share: a log of the pad events a poller reports,
// and an input wrapper that counts the poller's passes, so that a test
// waits for "two more passes have read the gamepads" instead of sleeping.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "hotkeys/GamepadInput.h"
#include "hotkeys/PadEvent.h"

namespace qv::test {

inline constexpr std::chrono::seconds PAD_DEADLINE{10};

class PadEventLog {
public:
    void add(const PadEvent& e) {
        {
            std::lock_guard lk(_m);
            _events.push_back(e);
        }
        _cv.notify_all();
    }
    bool wait_for_count(std::size_t n) {
        std::unique_lock lk(_m);
        return _cv.wait_for(lk, PAD_DEADLINE, [&] { return _events.size() >= n; });
    }
    std::vector<PadEvent> events() const {
        std::lock_guard lk(_m);
        return _events;
    }

private:
    mutable std::mutex _m;
    std::condition_variable _cv;
    std::vector<PadEvent> _events;
};

// Counts read_events calls (passes) of the input it wraps.
class PassCounter {
public:
    void count() {
        {
            std::lock_guard lk(_m);
            ++_passes;
        }
        _cv.notify_all();
    }
    int passes() const {
        std::lock_guard lk(_m);
        return _passes;
    }
    // Waits until `more` passes have begun after this call; a pass that
    // was under way when it was called is not counted among them.
    bool wait_passes(int more) {
        std::unique_lock lk(_m);
        const int target = _passes + more + 1;
        return _cv.wait_for(lk, PAD_DEADLINE, [&] { return _passes >= target; });
    }

private:
    mutable std::mutex _m;
    std::condition_variable _cv;
    int _passes = 0;
};

class CountingInput : public GamepadInput {
public:
    CountingInput(std::unique_ptr<GamepadInput> inner, std::shared_ptr<PassCounter> counter)
        : _inner(std::move(inner)), _counter(std::move(counter)) {}
    void read_events(std::vector<JoystickEvent>& out) override {
        _inner->read_events(out);
        _counter->count();
    }

private:
    std::unique_ptr<GamepadInput> _inner;
    std::shared_ptr<PassCounter> _counter;
};

}  // namespace qv::test
