#pragma once
// The UI thread's stand-in for tests of the switcher: steps posted from
// any thread, run on the test's thread while it pumps.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qv::test {

using namespace std::chrono_literals;

// Steps posted from any thread, run on the test's thread when it pumps.
class TestLoop {
    using Clock = std::chrono::steady_clock;

public:
    void post(std::function<void()> step) {
        {
            std::lock_guard lk(_m);
            _steps.push_back(std::move(step));
        }
        _cv.notify_one();
    }
    // Runs posted steps until `done` holds; false after `timeout`.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            std::function<void()> step;
            {
                std::unique_lock lk(_m);
                if (!_cv.wait_until(lk, std::min(end, Clock::now() + 20ms),
                                    [&] { return !_steps.empty(); })) {
                    if (Clock::now() >= end) return false;
                    continue;
                }
                step = std::move(_steps.front());
                _steps.pop_front();
            }
            step();
        }
        return true;
    }
    void run_for(std::chrono::milliseconds t) {
        const auto end = Clock::now() + t;
        run_until([&] { return Clock::now() >= end; }, t + 1s);
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    std::deque<std::function<void()>> _steps;
};

}  // namespace qv::test
