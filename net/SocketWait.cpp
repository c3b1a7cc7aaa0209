#include "net/SocketWait.h"

#include <cerrno>
#include <cstring>

#include "net/TcpConnection.h"

namespace qv::detail {

WaitOutcome wait_for_fd(int fd, short events, std::chrono::milliseconds timeout, const StopEvent* stop) {
    using Clock = std::chrono::steady_clock;
    const bool limited = timeout.count() > 0;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::chrono::milliseconds slice{-1};
        if (limited) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) left = std::chrono::milliseconds{0};
            slice = left;
        }
        if (stop != nullptr && (slice.count() < 0 || slice > STOP_POLL_SLICE)) slice = STOP_POLL_SLICE;

        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(slice.count()));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return WaitOutcome::error;
        }
        if (rc > 0) return WaitOutcome::ready;
        if (stop != nullptr && stop->is_set()) return WaitOutcome::stopped;
        if (limited && Clock::now() >= deadline) return WaitOutcome::timed_out;
    }
}

std::string errno_text(int err) { return std::strerror(err); }

std::optional<std::string> wait_failure_text(WaitOutcome outcome) {
    switch (outcome) {
        case WaitOutcome::ready:
            return std::nullopt;
        case WaitOutcome::timed_out:
            return TIMED_OUT_TEXT;
        case WaitOutcome::stopped:
            return STOPPED_TEXT;
        case WaitOutcome::error:
            break;
    }
    return errno_text(errno);
}

}  // namespace qv::detail
