/*
 * Opens, accepts on, writes to and shuts down the simulator's IPv4 sockets. The set-up functions
 * keep a new descriptor in a local UniqueFd and move it into the result at the end, so an early
 * return closes it and leaves a message instead. A listener goes from listen_tcp to accept_tcp,
 * which gives back one client per call.
 */
#include "tools/phone_sim/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::sim {

std::string errno_text(int err) { return std::strerror(err); }

AcceptResult accept_tcp(int listener) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        AcceptResult r;
        r.fd = UniqueFd(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
        if (!r.fd.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            r.err = errno;
            return r;
        }
        char buf[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, buf, sizeof buf);
        r.peer = std::string(buf) + ":" + std::to_string(ntohs(peer.sin_port));
        return r;
    }
}

namespace {

bool make_addr(const std::string& host, int port, sockaddr_in& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton takes dotted IPv4 text alone, so a name such as localhost fails here and no lookup
    // takes place.
    return inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1;
}

}  // namespace

ListenResult listen_tcp(const std::string& host, int port, int backlog) {
    ListenResult r;
    sockaddr_in addr{};
    if (!make_addr(host, port, addr)) {
        r.message = "not an IPv4 address: " + host;
        return r;
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        r.message = errno_text(errno);
        return r;
    }
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), backlog) != 0) {
        r.message = errno_text(errno);
        return r;
    }
    // addr is filled again from the bound socket: after a request for port 0 it holds the port the
    // system chose.
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    r.port = ntohs(addr.sin_port);
    r.fd = std::move(fd);
    r.ok = true;
    return r;
}

UdpResult udp_socket_bound_to(const std::string& host) {
    UdpResult r;
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        r.message = errno_text(errno);
        return r;
    }
    // Without a bind the system picks the sender address by route when a datagram goes out.
    if (host != "0.0.0.0") {
        sockaddr_in addr{};
        if (!make_addr(host, 0, addr)) {
            r.message = "not an IPv4 address: " + host;
            return r;
        }
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            r.message = errno_text(errno);
            return r;
        }
    }
    r.fd = std::move(fd);
    r.ok = true;
    return r;
}

bool send_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Part of the data may have gone out already, so the caller cannot simply retry from
            // the start.
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool peer_closed(int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    // An open connection with nothing to read gives EAGAIN, and an interruption proves nothing, so
    // neither counts as closed; other errors, such as a reset, do.
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    return false;
}

// Turns off Nagle's algorithm, so a small packet need not wait for earlier data to be
// acknowledged.
void set_no_delay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void shutdown_both(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace qv::sim
