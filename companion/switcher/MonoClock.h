#pragma once
// Seconds on the monotonic clock, for time-outs and waits.
#include <chrono>

namespace qv {

inline double mono_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace qv
