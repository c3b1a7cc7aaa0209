#pragma once
// Waiting on one descriptor with a deadline and an optional stop event,
// shared by the TCP classes. Internal to net/.
#include <poll.h>

#include <chrono>
#include <optional>

#include "common/StopEvent.h"

namespace qv::detail {

enum class WaitOutcome { ready, timed_out, stopped, error };

// Waits until `fd` reports one of `events` (or hang-up/error), until
// `timeout` has passed (non-positive: no limit), or until `stop` is set;
// the stop event is looked at every STOP_POLL_SLICE. On error, errno holds
// the cause.
WaitOutcome wait_for_fd(int fd, short events, std::chrono::milliseconds timeout, const StopEvent* stop);

inline constexpr std::chrono::milliseconds STOP_POLL_SLICE{100};

}  // namespace qv::detail
