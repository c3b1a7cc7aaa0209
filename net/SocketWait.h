#pragma once
// Waiting on one descriptor with a deadline and an optional stop event,
// shared by the TCP classes. Internal to net/.
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/StopEvent.h"

namespace qv::detail {

enum class WaitOutcome { ready, timed_out, stopped, error };

// Waits until `fd` reports one of `events` (or hang-up/error), until
// `timeout` has passed (non-positive: no limit), or until `stop` is set;
// the stop event is looked at every STOP_POLL_SLICE. On error, errno holds
// the cause.
WaitOutcome wait_for_fd(int fd, short events, std::chrono::milliseconds timeout, const StopEvent* stop);

inline constexpr std::chrono::milliseconds STOP_POLL_SLICE{100};

// The platform's text for an error number.
std::string errno_text(int err);

// Why a wait did not end ready ("timed out", "stopped" or the platform's
// text for errno); nothing when it did.
std::optional<std::string> wait_failure_text(WaitOutcome outcome);

}  // namespace qv::detail
