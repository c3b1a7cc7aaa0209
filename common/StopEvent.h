#pragma once
// A flag with set, clear and test, shared by the threads of one component
// (for a source: its receiver and decode threads). Loops test it at the
// top of each pass; wait_for lets a pause end early when stop is set.
// Any thread may call any method.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv {

class StopEvent {
public:
    void set() {
        {
            std::lock_guard lk(_m);
            _set = true;
        }
        _cv.notify_all();
    }
    void clear() {
        std::lock_guard lk(_m);
        _set = false;
    }
    bool is_set() const {
        std::lock_guard lk(_m);
        return _set;
    }
    // Waits up to `timeout` for set(); returns true when set.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lk(_m);
        return _cv.wait_for(lk, timeout, [&] { return _set; });
    }

private:
    mutable std::mutex _m;
    mutable std::condition_variable _cv;
    bool _set = false;
};

}  // namespace qv
