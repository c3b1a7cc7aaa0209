#pragma once
// Waiting on one socket with a time-out and an optional stop event, shared
// by the TCP and UDP classes. Internal to net/.
#include <chrono>
#include <optional>
#include <string>

#include "common/StopEvent.h"
#include "platform/Socket.h"

namespace qv::detail {

enum class WaitOutcome { ready, timed_out, stopped, shut_down, error };

struct WaitResult {
    WaitOutcome outcome = WaitOutcome::error;
    std::string message;  // the platform's text for `error`
};

// Waits until `socket` is ready for `what`, until `timeout` has passed
// (non-positive: no limit), until `stop` is set or until the socket is shut
// down; the stop event is looked at every STOP_POLL_SLICE.
WaitResult wait_for_socket(Socket& socket, SocketWaitFor what, std::chrono::milliseconds timeout,
                           const StopEvent* stop);

inline constexpr std::chrono::milliseconds STOP_POLL_SLICE{100};

// Why a wait did not end ready ("timed out", "stopped", "shut down" or the
// platform's text); nothing when it did.
std::optional<std::string> wait_failure_text(const WaitResult& result);

}  // namespace qv::detail
