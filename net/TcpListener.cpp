#include "net/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/SocketWait.h"

namespace qv {

TcpListenResult TcpListener::listen(const std::string& address, int port, int backlog) {
    if (port < 0 || port > 65535) return {false, "port out of range: " + std::to_string(port), {}};
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *v6;
    } else {
        return {false, "not a numeric address: " + address, {}};
    }

    UniqueFd s{::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!s) return {false, detail::errno_text(errno), {}};
    const int one = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&ss), len) < 0)
        return {false, detail::errno_text(errno), {}};
    if (::listen(s.get(), backlog) < 0) return {false, detail::errno_text(errno), {}};

    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &blen) < 0)
        return {false, detail::errno_text(errno), {}};
    TcpListener l;
    l._port = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                         : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    l._socket = std::move(s);
    return {true, {}, std::move(l)};
}

TcpAcceptResult TcpListener::accept(Millis timeout) {
    for (;;) {
        if (auto failure =
                detail::wait_failure_text(detail::wait_for_fd(_socket.get(), POLLIN, timeout, nullptr))) {
            return {false, *failure, {}};
        }
        // The listening socket is non-blocking so that a connection that
        // vanished between poll and accept cannot block us; on Linux the
        // accepted socket does not inherit that flag.
        const int fd = ::accept4(_socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return {true, {}, TcpConnection{UniqueFd{fd}}};
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
        return {false, detail::errno_text(errno), {}};
    }
}

void TcpListener::shutdown() noexcept {
    if (_socket.valid()) ::shutdown(_socket.get(), SHUT_RDWR);
}

}  // namespace qv
