/*
 * Splits a wait on a socket into bounded slices, so that a time-out and a stop event can both end
 * it, and puts the outcome into words. Callers pass the result straight to wait_failure_text and
 * go on when it returns nothing.
 */
#include "net/SocketWait.h"

#include "net/TcpConnection.h"

namespace qv::detail {

WaitResult wait_for_socket(Socket& socket, SocketWaitFor what, std::chrono::milliseconds timeout,
                           const StopEvent* stop) {
    using Clock = std::chrono::steady_clock;
    const bool limited = timeout.count() > 0;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::chrono::milliseconds slice{0};  // no limit
        if (limited) {
            // Rounded up, so that 0.4 ms left becomes 1 ms instead of 0, which would count as
            // timed out too early.
            slice = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (slice.count() <= 0) return {WaitOutcome::timed_out, {}};
        }
        // With a stop event and 250 ms left the slices are about 100, 100 and 50 ms.
        if (stop != nullptr && (slice.count() <= 0 || slice > STOP_POLL_SLICE)) slice = STOP_POLL_SLICE;

        const SocketWaitResult r = socket.wait(what, slice);
        switch (r.outcome) {
            case SocketWaitOutcome::ready:
                return {WaitOutcome::ready, {}};
            case SocketWaitOutcome::shut_down:
                return {WaitOutcome::shut_down, {}};
            case SocketWaitOutcome::failed:
                return {WaitOutcome::error, r.message};
            case SocketWaitOutcome::timed_out:
                break;
        }
        // Looked at only after a slice ran out, so a ready socket wins over a set stop event, and
        // the stop event wins over a passed deadline.
        if (stop != nullptr && stop->is_set()) return {WaitOutcome::stopped, {}};
        if (limited && Clock::now() >= deadline) return {WaitOutcome::timed_out, {}};
    }
}

std::optional<std::string> wait_failure_text(const WaitResult& result) {
    switch (result.outcome) {
        case WaitOutcome::ready:
            return std::nullopt;
        case WaitOutcome::timed_out:
            return TIMED_OUT_TEXT;
        case WaitOutcome::stopped:
            return STOPPED_TEXT;
        case WaitOutcome::shut_down:
            return SHUT_DOWN_TEXT;
        case WaitOutcome::error:
            break;
    }
    return result.message;
}

}  // namespace qv::detail
