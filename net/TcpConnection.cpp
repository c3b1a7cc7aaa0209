#include "net/TcpConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "net/SocketWait.h"

namespace qv {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* p) const { ::freeaddrinfo(p); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// One non-blocking connect to one address, bounded by `timeout`; the socket
// is switched back to blocking mode once connected (reads and writes bound
// their own waits with poll).
TcpConnectResult connect_one(const addrinfo& ai, std::chrono::milliseconds timeout, const StopEvent* stop) {
    UniqueFd s{::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol)};
    if (!s) return {false, detail::errno_text(errno), {}};
    int rc;
    do {
        rc = ::connect(s.get(), ai.ai_addr, ai.ai_addrlen);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        if (errno != EINPROGRESS) return {false, detail::errno_text(errno), {}};
        if (auto failure = detail::wait_failure_text(detail::wait_for_fd(s.get(), POLLOUT, timeout, stop))) {
            return {false, *failure, {}};
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
        if (err != 0) return {false, detail::errno_text(err), {}};
    }
    const int flags = ::fcntl(s.get(), F_GETFL);
    if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
        return {false, detail::errno_text(errno), {}};
    return {true, {}, TcpConnection{std::move(s)}};
}

}  // namespace

TcpConnection::TcpConnection(UniqueFd socket) : _socket(std::move(socket)) {}

TcpConnectResult TcpConnection::connect(const std::string& host, int port, Millis timeout,
                                        const StopEvent* stop) {
    if (port < 0 || port > 65535) return {false, "port out of range: " + std::to_string(port), {}};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* raw = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
    AddrInfoPtr list{raw};
    if (rc != 0) return {false, rc == EAI_SYSTEM ? detail::errno_text(errno) : ::gai_strerror(rc), {}};

    TcpConnectResult last{false, "no address for " + host, {}};
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        last = connect_one(*ai, timeout, stop);
        if (last.ok || last.message == STOPPED_TEXT) break;
    }
    return last;
}

NetResult TcpConnection::set_no_delay(bool on) {
    const int v = on ? 1 : 0;
    if (::setsockopt(_socket.get(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) < 0)
        return NetResult::failure(detail::errno_text(errno));
    return NetResult::success();
}

NetResult TcpConnection::set_receive_buffer(int bytes) {
    if (::setsockopt(_socket.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) < 0)
        return NetResult::failure(detail::errno_text(errno));
    return NetResult::success();
}

RecvResult TcpConnection::recv_some(std::span<std::uint8_t> out, const StopEvent* stop) {
    if (out.empty()) return {RecvStatus::data, 0, {}};
    for (;;) {
        switch (detail::wait_for_fd(_socket.get(), POLLIN, _read_timeout, stop)) {
            case detail::WaitOutcome::ready:
                break;
            case detail::WaitOutcome::timed_out:
                return {RecvStatus::timed_out, 0, TIMED_OUT_TEXT};
            case detail::WaitOutcome::stopped:
                return {RecvStatus::stopped, 0, STOPPED_TEXT};
            case detail::WaitOutcome::error:
                return {RecvStatus::error, 0, detail::errno_text(errno)};
        }
        const ssize_t n = ::recv(_socket.get(), out.data(), out.size(), MSG_DONTWAIT);
        if (n > 0) return {RecvStatus::data, static_cast<std::size_t>(n), {}};
        if (n == 0) return {RecvStatus::closed, 0, {}};
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return {RecvStatus::error, 0, detail::errno_text(errno)};
    }
}

NetResult TcpConnection::send_all(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const ssize_t n = ::send(_socket.get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data = data.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return NetResult::failure(detail::errno_text(errno));
        if (auto failure = detail::wait_failure_text(
                detail::wait_for_fd(_socket.get(), POLLOUT, _write_timeout, nullptr))) {
            return NetResult::failure(*failure);
        }
    }
    return NetResult::success();
}

void TcpConnection::shutdown() noexcept {
    if (_socket.valid()) ::shutdown(_socket.get(), SHUT_RDWR);
}

}  // namespace qv
