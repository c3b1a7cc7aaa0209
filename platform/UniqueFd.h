#pragma once
// Owns one file descriptor (a POSIX descriptor; on Windows a C runtime
// descriptor) and closes it exactly once: when the object goes, or when
// reset() gives it another one. Move-only; a moved-from object holds
// nothing. Sockets, pipes, pidfds and files all live in one of these, so
// no caller ever closes a descriptor by hand.
//
// Not itself thread-safe: the owner decides who may touch it. Another
// thread may use get() to shut a socket down while the owner still holds
// it, since that closes nothing.
#include <utility>

namespace qv {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : _fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : _fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return _fd; }
    bool valid() const noexcept { return _fd >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it; the caller now owns it.
    [[nodiscard]] int release() noexcept { return std::exchange(_fd, -1); }

    // Closes the descriptor held (if any) and takes `fd` (-1: nothing).
    // Handing back the descriptor already held changes nothing, so it is
    // not closed under its owner.
    void reset(int fd = -1) noexcept {
        if (fd == _fd) return;
        const int old = std::exchange(_fd, fd);
        if (old >= 0) _close_descriptor(old);
    }

private:
    // The platform's close (one source file per platform). Errors are not
    // reported: the descriptor is gone either way, and retrying a close
    // after EINTR could close a descriptor another thread has just opened.
    static void _close_descriptor(int fd) noexcept;

    int _fd = -1;
};

}  // namespace qv
