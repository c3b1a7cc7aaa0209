#include "net/UdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/SocketWait.h"

namespace qv {

namespace {

bool to_sockaddr(const std::string& host, int port, sockaddr_in& out) {
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

std::string address_text(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

UdpBindResult UdpSocket::open() {
    UniqueFd s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!s) return {false, detail::errno_text(errno), {}};
    return {true, {}, UdpSocket(std::move(s), 0)};
}

UdpBindResult UdpSocket::bind(const std::string& address, int port, UdpBindOptions options) {
    if (port < 0 || port > 65535) return {false, "port out of range: " + std::to_string(port), {}};
    sockaddr_in a{};
    if (!to_sockaddr(address, port, a)) return {false, "not an IPv4 address: " + address, {}};
    UniqueFd s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!s) return {false, detail::errno_text(errno), {}};
    const int on = 1;
    if (options.reuse_address && ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        return {false, detail::errno_text(errno), {}};
    if (options.broadcast) (void)::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0)
        return {false, detail::errno_text(errno), {}};
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &len) < 0)
        return {false, detail::errno_text(errno), {}};
    return {true, {}, UdpSocket(std::move(s), ntohs(bound.sin_port))};
}

UdpRecvResult UdpSocket::recv_from(std::span<std::uint8_t> out, Millis timeout) {
    UdpRecvResult r;
    if (!_socket) {
        r.status = UdpRecvStatus::closed;
        return r;
    }
    for (;;) {
        const detail::WaitOutcome w = detail::wait_for_fd(_socket.get(), POLLIN, timeout, nullptr);
        if (w == detail::WaitOutcome::timed_out) {
            r.status = UdpRecvStatus::timed_out;
            return r;
        }
        if (w == detail::WaitOutcome::error) {
            r.message = detail::errno_text(errno);
            return r;
        }
        // A socket that was shut down reports a hang-up; a zero-length
        // datagram does not, so the two are told apart here.
        pollfd p{_socket.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) {
            r.status = UdpRecvStatus::closed;
            return r;
        }
        sockaddr_in from{};
        iovec iov{out.data(), out.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(_socket.get(), &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            r.message = detail::errno_text(errno);
            return r;
        }
        r.from_host = address_text(from);
        r.from_port = ntohs(from.sin_port);
        r.size = static_cast<std::size_t>(n);
        r.status = (msg.msg_flags & MSG_TRUNC) ? UdpRecvStatus::truncated : UdpRecvStatus::data;
        if (r.status == UdpRecvStatus::truncated) r.size = 0;
        return r;
    }
}

NetResult UdpSocket::send_to(const std::string& host, int port, std::span<const std::uint8_t> data) {
    sockaddr_in to{};
    if (port < 1 || port > 65535) return NetResult::failure("port out of range: " + std::to_string(port));
    if (!to_sockaddr(host, port, to)) return NetResult::failure("not an IPv4 address: " + host);
    const ssize_t n = ::sendto(_socket.get(), data.data(), data.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n < 0) return NetResult::failure(detail::errno_text(errno));
    return NetResult::success();
}

void UdpSocket::shutdown() noexcept {
    if (_socket) (void)::shutdown(_socket.get(), SHUT_RDWR);
}

std::optional<std::string> UdpSocket::local_address_toward(const std::string& host, int port) {
    sockaddr_in to{};
    if (!to_sockaddr(host, port, to)) return std::nullopt;
    UniqueFd s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!s) return std::nullopt;
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) return std::nullopt;
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&self), &len) < 0) return std::nullopt;
    return address_text(self);
}

}  // namespace qv
