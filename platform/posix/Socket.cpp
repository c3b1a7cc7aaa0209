/*
 * Implements socket addresses, name lookup and non-blocking sockets over the POSIX calls. Sockets
 * are made non-blocking both when opened and when accepted, so an I/O call that cannot go on
 * returns would_block and the caller goes to wait(), the one place here that blocks on a socket.
 * Calls interrupted by a signal are retried, except connect, which goes on by itself. shutdown()
 * sets a flag that wait() and the receiving calls look at, so another thread can end a wait while
 * the descriptor stays open; _close() clears that flag.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>

namespace qv {

namespace {

std::string error_text(int err) { return std::generic_category().message(err); }

// Must be given the result of the call just made: errno is read here, and another call in between
// could overwrite it.
SocketResult outcome_of(int rc) {
    if (rc == 0) return {true, {}};
    return {false, error_text(errno)};
}

SocketResult set_int_option(std::intptr_t s, int level, int name, int value) {
    return outcome_of(::setsockopt(static_cast<int>(s), level, name, &value, sizeof value));
}

struct AddrInfoFree {
    void operator()(addrinfo* p) const { ::freeaddrinfo(p); }
};

}  // namespace

// ---- SocketAddress ----

std::optional<SocketAddress> SocketAddress::numeric(const std::string& host, int port, bool ipv4_only) {
    // Checked before the casts below, where 65536 would silently become port 0.
    if (port < 0 || port > 65535) return std::nullopt;
    SocketAddress a;
    auto* v4 = static_cast<sockaddr_in*>(a.raw());
    // inet_pton fills in only the address bytes and takes numeric text alone, so no name lookup
    // can happen here; family, port and size are set once the text has parsed.
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        a.set_raw_size(sizeof *v4);
        return a;
    }
    if (ipv4_only) return std::nullopt;
    // Starts again from a fresh address, so that nothing of the IPv4 attempt is left in the
    // storage.
    a = SocketAddress();
    auto* v6 = static_cast<sockaddr_in6*>(a.raw());
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        a.set_raw_size(sizeof *v6);
        return a;
    }
    return std::nullopt;
}

bool SocketAddress::is_ipv6() const {
    return !empty() && static_cast<const sockaddr*>(raw())->sa_family == AF_INET6;
}

std::string SocketAddress::host() const {
    if (empty()) return {};
    // INET6_ADDRSTRLEN is the longer of the two text sizes, so one buffer serves both families.
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = is_ipv6()
                            ? static_cast<const void*>(&static_cast<const sockaddr_in6*>(raw())->sin6_addr)
                            : static_cast<const void*>(&static_cast<const sockaddr_in*>(raw())->sin_addr);
    if (::inet_ntop(is_ipv6() ? AF_INET6 : AF_INET, where, text, sizeof text) == nullptr) return {};
    return text;
}

int SocketAddress::port() const {
    if (empty()) return 0;
    // The port is stored in network byte order, at a place that depends on the family.
    return is_ipv6() ? ntohs(static_cast<const sockaddr_in6*>(raw())->sin6_port)
                     : ntohs(static_cast<const sockaddr_in*>(raw())->sin_port);
}

SocketResolveResult resolve_stream_addresses(const std::string& host, int port) {
    SocketResolveResult out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list each address once per type. The port is passed
    // as digits, and AI_NUMERICSERV keeps it from being looked up as a service name.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* raw = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
    // Takes the list over before the error check, so each return below frees it; after a failed
    // lookup the pointer is null and the deleter does not run.
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    if (rc != 0) {
        // EAI_SYSTEM means the cause is in errno; the other codes have their own texts.
        out.message = rc == EAI_SYSTEM ? error_text(errno) : ::gai_strerror(rc);
        return out;
    }
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        // An address too large for the fixed storage is passed over, since the copy below would
        // run past its end.
        if (ai->ai_addrlen > SocketAddress::CAPACITY) continue;
        SocketAddress a;
        std::memcpy(a.raw(), ai->ai_addr, ai->ai_addrlen);
        a.set_raw_size(ai->ai_addrlen);
        out.addresses.push_back(a);
    }
    if (out.addresses.empty()) out.message = "no address for " + host;
    return out;
}

std::vector<std::string> host_name_ipv4_addresses() {
    std::vector<std::string> out;
    char name[256] = {};
    // One byte less than the buffer is offered, so a name that fills it still ends in a zero. A
    // failure here or in the lookup gives an empty list, with no reason reported.
    if (::gethostname(name, sizeof name - 1) != 0) return out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* raw = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &raw) != 0) return out;
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) out.emplace_back(text);
    }
    return out;
}

// ---- Socket ----

void Socket::_close() noexcept {
    // Clearing the flags along with the handle matters: a leftover _shut_down would make the next
    // socket held here look shut down from the start.
    if (_handle != INVALID) ::close(static_cast<int>(_handle));
    _handle = INVALID;
    _connecting = false;
    _shut_down.store(false);
}

SocketOpenResult Socket::open(bool ipv6, SocketKind kind) {
    const int type = kind == SocketKind::stream ? SOCK_STREAM : SOCK_DGRAM;
    // The type flags apply close-on-exec and non-blocking mode as the socket is made, so a program
    // started by another thread at that moment cannot inherit it.
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return {false, error_text(errno), {}};
    SocketOpenResult r{true, {}, {}};
    r.socket._handle = fd;
    return r;
}

SocketResult Socket::set_port_sharing(SocketPortSharing sharing) {
    // Linux never lets a second socket bind a port another holds without
    // SO_REUSEADDR, and for TCP not even with it while one listens; the
    // option only lets a listener bind over lingering connections.
    if (sharing == SocketPortSharing::exclusive) return {true, {}};
    return set_int_option(_handle, SOL_SOCKET, SO_REUSEADDR, 1);
}

SocketResult Socket::set_broadcast(bool on) { return set_int_option(_handle, SOL_SOCKET, SO_BROADCAST, on); }

SocketResult Socket::set_no_delay(bool on) { return set_int_option(_handle, IPPROTO_TCP, TCP_NODELAY, on); }

// Linux doubles the value for its own bookkeeping and caps it at a system limit without an error,
// so success does not mean that exactly this size is in force.
SocketResult Socket::set_receive_buffer(int bytes) {
    return set_int_option(_handle, SOL_SOCKET, SO_RCVBUF, bytes);
}

SocketResult Socket::bind(const SocketAddress& address) {
    return outcome_of(::bind(static_cast<int>(_handle), static_cast<const sockaddr*>(address.raw()),
                             static_cast<socklen_t>(address.raw_size())));
}

SocketResult Socket::listen(int backlog) { return outcome_of(::listen(static_cast<int>(_handle), backlog)); }

std::optional<SocketAddress> Socket::local_address() const {
    SocketAddress a;
    // Goes in as the room available and comes back as the size of the address written.
    socklen_t len = SocketAddress::CAPACITY;
    if (::getsockname(static_cast<int>(_handle), static_cast<sockaddr*>(a.raw()), &len) != 0)
        return std::nullopt;
    a.set_raw_size(len);
    return a;
}

SocketAcceptResult Socket::accept() {
    SocketAcceptResult r;
    for (;;) {
        // Set anew for each try, because accept4 uses it for both the room available and the size
        // returned.
        socklen_t len = SocketAddress::CAPACITY;
        // On Linux an accepted socket does not take over the listener's non-blocking mode, so the
        // flags are asked for again.
        const int fd = ::accept4(static_cast<int>(_handle), static_cast<sockaddr*>(r.peer.raw()), &len,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            r.peer.set_raw_size(len);
            r.socket._handle = fd;
            r.status = SocketIoStatus::done;
            return r;
        }
        if (errno == EINTR) continue;
        // A client that gave up between the wait and the accept leaves
        // nothing to take: like an empty queue.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
            r.status = SocketIoStatus::would_block;
        } else {
            r.message = error_text(errno);
        }
        return r;
    }
}

SocketConnect Socket::connect(const SocketAddress& address) {
    const int rc = ::connect(static_cast<int>(_handle), static_cast<const sockaddr*>(address.raw()),
                             static_cast<socklen_t>(address.raw_size()));
    if (rc == 0) return {SocketConnectStatus::connected, {}};
    // Interrupted, the connection goes on being made in the background.
    if (errno == EINPROGRESS || errno == EINTR) return {SocketConnectStatus::in_progress, {}};
    return {SocketConnectStatus::failed, error_text(errno)};
}

// To be called once a connection in progress reports writable, which happens on failure as well as
// success. Reading SO_ERROR also clears it, so the failure is reported once and a second call
// could look like success.
SocketResult Socket::connect_outcome() {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(static_cast<int>(_handle), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return {false, error_text(err)};
    return {true, {}};
}

// A stream may take only part of the data: of 1000 bytes it may accept 600, and the caller must
// then send the other 400. MSG_NOSIGNAL turns a broken connection into an error result instead of
// a SIGPIPE that could end the process.
SocketIo Socket::send(std::span<const std::uint8_t> data) {
    for (;;) {
        const ssize_t n = ::send(static_cast<int>(_handle), data.data(), data.size(), MSG_NOSIGNAL);
        if (n >= 0) return {SocketIoStatus::done, static_cast<std::size_t>(n), {}};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {SocketIoStatus::would_block, 0, {}};
        return {SocketIoStatus::failed, 0, error_text(errno)};
    }
}

SocketIo Socket::receive(std::span<std::uint8_t> out, bool peek) {
    // Once shut down, the socket counts as closed even if received bytes are still queued.
    if (_shut_down.load()) return {SocketIoStatus::closed, 0, {}};
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(_handle), out.data(), out.size(), peek ? MSG_PEEK : 0);
        if (n > 0) return {SocketIoStatus::done, static_cast<std::size_t>(n), {}};
        // On a stream, 0 means the peer has finished sending. An empty `out` would give 0 too, so
        // callers need to pass room for at least one byte.
        if (n == 0) return {SocketIoStatus::closed, 0, {}};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {SocketIoStatus::would_block, 0, {}};
        return {SocketIoStatus::failed, 0, error_text(errno)};
    }
}

SocketIo Socket::send_to(const SocketAddress& to, std::span<const std::uint8_t> data) {
    for (;;) {
        const ssize_t n =
            ::sendto(static_cast<int>(_handle), data.data(), data.size(), MSG_NOSIGNAL,
                     static_cast<const sockaddr*>(to.raw()), static_cast<socklen_t>(to.raw_size()));
        if (n >= 0) return {SocketIoStatus::done, static_cast<std::size_t>(n), {}};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {SocketIoStatus::would_block, 0, {}};
        return {SocketIoStatus::failed, 0, error_text(errno)};
    }
}

// Uses recvmsg because its flags tell when a datagram did not fit. With room for 1000 bytes, a
// 1500-byte datagram comes back as done, truncated and size 0, so its cut-off content is not taken
// for a whole message. An empty datagram also has size 0, but is not marked truncated.
SocketDatagram Socket::receive_from(std::span<std::uint8_t> out) {
    SocketDatagram d;
    if (_shut_down.load()) {
        d.status = SocketIoStatus::closed;
        return d;
    }
    for (;;) {
        iovec iov{out.data(), out.size()};
        msghdr msg{};
        msg.msg_name = d.from.raw();
        msg.msg_namelen = SocketAddress::CAPACITY;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(static_cast<int>(_handle), &msg, 0);
        if (n >= 0) {
            d.from.set_raw_size(msg.msg_namelen);
            d.status = SocketIoStatus::done;
            d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
            d.size = d.truncated ? 0 : static_cast<std::size_t>(n);
            return d;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            d.status = SocketIoStatus::would_block;
        } else {
            d.message = error_text(errno);
        }
        return d;
    }
}

SocketWaitResult Socket::wait(SocketWaitFor what, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // A timeout of zero or less means no limit; the deadline computed next is then unused.
    const bool limited = timeout.count() > 0;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Shutting the socket down makes poll() report it at once, so a
        // shutdown() just before the wait begins is seen as well.
        if (_shut_down.load()) return {SocketWaitOutcome::shut_down, {}};
        int wait_ms = -1;
        if (limited) {
            // Rounded up, so 0.4 ms left waits 1 ms rather than spinning with a zero timeout. A
            // wait longer than poll can take is cut to INT_MAX, and the loop goes round for the
            // rest.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait_ms = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
        }
        pollfd p{static_cast<int>(_handle),
                 static_cast<short>(what == SocketWaitFor::read ? POLLIN : POLLOUT), 0};
        const int rc = ::poll(&p, 1, wait_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return {SocketWaitOutcome::failed, error_text(errno)};
        }
        // Looked at before the result, because shutdown() also makes poll report the socket as
        // ready.
        if (_shut_down.load()) return {SocketWaitOutcome::shut_down, {}};
        // Errors and hang-ups count as ready too; the next call on the socket then reports what
        // happened.
        if (rc > 0) return {SocketWaitOutcome::ready, {}};
        if (limited && Clock::now() >= deadline) return {SocketWaitOutcome::timed_out, {}};
    }
}

void Socket::shutdown() noexcept {
    if (_handle == INVALID) return;
    // The flag goes up before the system call that wakes the waiter, so a thread coming out of
    // poll finds it set. The descriptor is not closed here, so its number cannot be reused under
    // that thread.
    _shut_down.store(true);
    (void)::shutdown(static_cast<int>(_handle), SHUT_RDWR);
}

}  // namespace qv
