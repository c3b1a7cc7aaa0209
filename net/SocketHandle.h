#pragma once
// Owns one POSIX file descriptor and closes it exactly once. Move-only.
// Not itself thread-safe: the owner decides who may touch it.
#include <unistd.h>

#include <utility>

namespace qv {

class SocketHandle {
public:
    SocketHandle() = default;
    explicit SocketHandle(int fd) : _fd(fd) {}
    SocketHandle(SocketHandle&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept {
        if (this != &other) {
            reset();
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle() { reset(); }

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    explicit operator bool() const { return valid(); }

    void reset() noexcept {
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
    }

private:
    int _fd = -1;
};

}  // namespace qv
