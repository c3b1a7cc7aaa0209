#include "platform/Socket.h"

// winsock2.h before windows.h (which WinText.h includes), or the old
// winsock.h comes in with it.
#include <mswsock.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/windows/WinText.h"

namespace qv {

namespace {

// Winsock's errors in the words the GNU C library has for their POSIX
// twins, so a status line and a test read the same on every system; any
// other error in the system's own words.
std::string error_text(int err) {
    switch (err) {
        case WSAECONNREFUSED:
            return "Connection refused";
        case WSAEADDRINUSE:
            return "Address already in use";
        case WSAEADDRNOTAVAIL:
            return "Cannot assign requested address";
        case WSAETIMEDOUT:
            return "Connection timed out";
        case WSAECONNRESET:
            return "Connection reset by peer";
        case WSAECONNABORTED:
            return "Software caused connection abort";
        case WSAENETUNREACH:
            return "Network is unreachable";
        case WSAEHOSTUNREACH:
            return "No route to host";
        case WSAENETDOWN:
            return "Network is down";
        case WSAEHOSTDOWN:
            return "Host is down";
        case WSAENETRESET:
            return "Network dropped connection on reset";
        case WSAEACCES:
            return "Permission denied";
        case WSAEINVAL:
            return "Invalid argument";
        case WSAENOTCONN:
            return "Transport endpoint is not connected";
        case WSAESHUTDOWN:
            return "Cannot send after transport endpoint shutdown";
        case WSAEMFILE:
            return "Too many open files";
        case WSAENOBUFS:
            return "No buffer space available";
        case WSAEAFNOSUPPORT:
            return "Address family not supported by protocol";
        case WSAEPROTONOSUPPORT:
            return "Protocol not supported";
        case WSAEMSGSIZE:
            return "Message too long";
        case WSAENOTSOCK:
            return "Socket operation on non-socket";
        case WSAHOST_NOT_FOUND:
            return "Name or service not known";
        case WSANO_DATA:
            return "No address associated with hostname";
        case WSATRY_AGAIN:
            return "Temporary failure in name resolution";
        case WSANO_RECOVERY:
            return "Non-recoverable failure in name resolution";
        default:
            return win::system_message(static_cast<DWORD>(err));
    }
}

// Winsock is started once for the process, by the first socket or look-up,
// and stays up to its end.
const std::string& winsock_failure() {
    static const std::string failure = [] {
        WSADATA data{};
        const int rc = WSAStartup(MAKEWORD(2, 2), &data);
        return rc == 0 ? std::string() : "cannot start Winsock: " + error_text(rc);
    }();
    return failure;
}

SOCKET handle_of(std::intptr_t h) { return static_cast<SOCKET>(h); }
HANDLE event_of(std::intptr_t e) { return reinterpret_cast<HANDLE>(e); }

SocketResult outcome_of(int rc) {
    if (rc == 0) return {true, {}};
    return {false, error_text(WSAGetLastError())};
}

SocketResult set_int_option(std::intptr_t s, int level, int name, int value) {
    return outcome_of(
        ::setsockopt(handle_of(s), level, name, reinterpret_cast<const char*>(&value), sizeof value));
}

// The events a wait on a socket watches: FD_CLOSE and the end of a connect
// wake both kinds, since the next call then reports them.
long events_for(SocketWaitFor what) {
    return what == SocketWaitFor::read ? (FD_READ | FD_ACCEPT | FD_CLOSE)
                                       : (FD_WRITE | FD_CONNECT | FD_CLOSE);
}

struct AddrInfoFree {
    void operator()(ADDRINFOW* p) const { FreeAddrInfoW(p); }
};

}  // namespace

// ---- SocketAddress ----

std::optional<SocketAddress> SocketAddress::numeric(const std::string& host, int port, bool ipv4_only) {
    if (port < 0 || port > 65535) return std::nullopt;
    SocketAddress a;
    auto* v4 = static_cast<sockaddr_in*>(a.raw());
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<u_short>(port));
        a.set_raw_size(sizeof *v4);
        return a;
    }
    if (ipv4_only) return std::nullopt;
    a = SocketAddress();
    auto* v6 = static_cast<sockaddr_in6*>(a.raw());
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<u_short>(port));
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
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = is_ipv6()
                            ? static_cast<const void*>(&static_cast<const sockaddr_in6*>(raw())->sin6_addr)
                            : static_cast<const void*>(&static_cast<const sockaddr_in*>(raw())->sin_addr);
    if (::inet_ntop(is_ipv6() ? AF_INET6 : AF_INET, where, text, sizeof text) == nullptr) return {};
    return text;
}

int SocketAddress::port() const {
    if (empty()) return 0;
    return is_ipv6() ? ntohs(static_cast<const sockaddr_in6*>(raw())->sin6_port)
                     : ntohs(static_cast<const sockaddr_in*>(raw())->sin_port);
}

SocketResolveResult resolve_stream_addresses(const std::string& host, int port) {
    SocketResolveResult out;
    if (!winsock_failure().empty()) {
        out.message = winsock_failure();
        return out;
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    ADDRINFOW* raw = nullptr;
    const std::wstring name = win::wide_from_utf8(host);
    const std::wstring service = std::to_wstring(port);
    const int rc = GetAddrInfoW(name.c_str(), service.c_str(), &hints, &raw);
    std::unique_ptr<ADDRINFOW, AddrInfoFree> list(raw);
    if (rc != 0) {
        out.message = error_text(rc);
        return out;
    }
    for (const ADDRINFOW* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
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
    if (!winsock_failure().empty()) return out;
    wchar_t name[256] = {};
    if (GetHostNameW(name, 255) != 0) return out;
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    ADDRINFOW* raw = nullptr;
    if (GetAddrInfoW(name, nullptr, &hints, &raw) != 0) return out;
    std::unique_ptr<ADDRINFOW, AddrInfoFree> list(raw);
    for (const ADDRINFOW* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) out.emplace_back(text);
    }
    return out;
}

// ---- Socket ----
//
// A wait associates the socket with its `_ready` event for the network
// events it waits for (WSAEventSelect, which re-reports a condition that
// already holds, such as data waiting) and waits on that event and on
// `_wake`, which shutdown() sets and which stays set.

void Socket::_close() noexcept {
    if (_handle != INVALID) closesocket(handle_of(_handle));
    if (_ready != 0) WSACloseEvent(event_of(_ready));
    if (_wake != 0) CloseHandle(event_of(_wake));
    _handle = INVALID;
    _ready = 0;
    _wake = 0;
    _connecting = false;
    _shut_down.store(false);
}

namespace {

// The two events of a new socket, or the system's text.
std::string make_events(std::intptr_t& ready, std::intptr_t& wake) {
    HANDLE r = WSACreateEvent();
    if (r == WSA_INVALID_EVENT) return error_text(WSAGetLastError());
    HANDLE w = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (w == nullptr) {
        const DWORD err = GetLastError();
        WSACloseEvent(r);
        return win::system_message(err);
    }
    ready = reinterpret_cast<std::intptr_t>(r);
    wake = reinterpret_cast<std::intptr_t>(w);
    return {};
}

// Non-blocking (as WSAEventSelect would make it anyway) and not inherited
// by child processes.
std::string make_private_and_non_blocking(SOCKET s) {
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) != 0) return error_text(WSAGetLastError());
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return {};
}

}  // namespace

SocketOpenResult Socket::open(bool ipv6, SocketKind kind) {
    if (!winsock_failure().empty()) return {false, winsock_failure(), {}};
    const int type = kind == SocketKind::stream ? SOCK_STREAM : SOCK_DGRAM;
    const SOCKET s = WSASocketW(ipv6 ? AF_INET6 : AF_INET, type, 0, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return {false, error_text(WSAGetLastError()), {}};
    SocketOpenResult r{true, {}, {}};
    r.socket._handle = static_cast<std::intptr_t>(s);
    std::string why = make_private_and_non_blocking(s);
    if (why.empty()) why = make_events(r.socket._ready, r.socket._wake);
    if (!why.empty()) return {false, why, {}};
    if (kind == SocketKind::datagram) {
        // A datagram to a closed port makes Windows fail the next receive
        // with WSAECONNRESET; a listener must not stop for that.
        BOOL report = FALSE;
        DWORD unused = 0;
        WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &unused, nullptr, nullptr);
    }
    return r;
}

SocketResult Socket::set_port_sharing(SocketPortSharing sharing) {
    switch (sharing) {
        case SocketPortSharing::exclusive:
            // Without it, a later socket asking for SO_REUSEADDR would take
            // the port over.
            return set_int_option(_handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
        case SocketPortSharing::shared:
            return set_int_option(_handle, SOL_SOCKET, SO_REUSEADDR, 1);
        case SocketPortSharing::listener:
            // Windows binds a listener over lingering connections by itself;
            // SO_REUSEADDR here would let another program take the port.
            break;
    }
    return {true, {}};
}

SocketResult Socket::set_broadcast(bool on) { return set_int_option(_handle, SOL_SOCKET, SO_BROADCAST, on); }

SocketResult Socket::set_no_delay(bool on) { return set_int_option(_handle, IPPROTO_TCP, TCP_NODELAY, on); }

SocketResult Socket::set_receive_buffer(int bytes) {
    return set_int_option(_handle, SOL_SOCKET, SO_RCVBUF, bytes);
}

SocketResult Socket::bind(const SocketAddress& address) {
    if (::bind(handle_of(_handle), static_cast<const sockaddr*>(address.raw()),
               static_cast<int>(address.raw_size())) == 0) {
        return {true, {}};
    }
    const int err = WSAGetLastError();
    // A port another socket holds exclusively is refused with WSAEACCES:
    // the port is taken, as POSIX says it.
    return {false, error_text(err == WSAEACCES ? WSAEADDRINUSE : err)};
}

SocketResult Socket::listen(int backlog) { return outcome_of(::listen(handle_of(_handle), backlog)); }

std::optional<SocketAddress> Socket::local_address() const {
    SocketAddress a;
    int len = static_cast<int>(SocketAddress::CAPACITY);
    if (::getsockname(handle_of(_handle), static_cast<sockaddr*>(a.raw()), &len) != 0) return std::nullopt;
    a.set_raw_size(static_cast<std::size_t>(len));
    return a;
}

SocketAcceptResult Socket::accept() {
    SocketAcceptResult r;
    int len = static_cast<int>(SocketAddress::CAPACITY);
    const SOCKET s = ::accept(handle_of(_handle), static_cast<sockaddr*>(r.peer.raw()), &len);
    if (s == INVALID_SOCKET) {
        const int err = WSAGetLastError();
        // A client that gave up between the wait and the accept leaves
        // nothing to take: like an empty queue.
        if (err == WSAEWOULDBLOCK || err == WSAECONNRESET || err == WSAEINTR) {
            r.status = SocketIoStatus::would_block;
        } else {
            r.message = error_text(err);
        }
        return r;
    }
    r.peer.set_raw_size(static_cast<std::size_t>(len));
    r.socket._handle = static_cast<std::intptr_t>(s);
    // The accepted socket inherits the listener's event association; it
    // gets events of its own instead.
    std::string why = make_events(r.socket._ready, r.socket._wake);
    if (why.empty() && WSAEventSelect(s, event_of(r.socket._ready), 0) != 0)
        why = error_text(WSAGetLastError());
    if (why.empty()) why = make_private_and_non_blocking(s);
    if (!why.empty()) {
        r.socket = Socket();
        r.message = why;
        return r;
    }
    r.status = SocketIoStatus::done;
    return r;
}

SocketConnect Socket::connect(const SocketAddress& address) {
    // The events are chosen before the connect starts: a connect that
    // fails at once is only reported to an association made beforehand.
    WSAResetEvent(event_of(_ready));
    if (WSAEventSelect(handle_of(_handle), event_of(_ready), events_for(SocketWaitFor::write)) != 0) {
        return {SocketConnectStatus::failed, error_text(WSAGetLastError())};
    }
    if (::connect(handle_of(_handle), static_cast<const sockaddr*>(address.raw()),
                  static_cast<int>(address.raw_size())) == 0) {
        return {SocketConnectStatus::connected, {}};
    }
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) {
        _connecting = true;
        return {SocketConnectStatus::in_progress, {}};
    }
    return {SocketConnectStatus::failed, error_text(err)};
}

SocketResult Socket::connect_outcome() {
    _connecting = false;
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(handle_of(_handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
        err = WSAGetLastError();
    }
    if (err != 0) return {false, error_text(err)};
    return {true, {}};
}

SocketIo Socket::send(std::span<const std::uint8_t> data) {
    const int size = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
    const int n = ::send(handle_of(_handle), reinterpret_cast<const char*>(data.data()), size, 0);
    if (n >= 0) return {SocketIoStatus::done, static_cast<std::size_t>(n), {}};
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return {SocketIoStatus::would_block, 0, {}};
    return {SocketIoStatus::failed, 0, error_text(err)};
}

SocketIo Socket::receive(std::span<std::uint8_t> out, bool peek) {
    if (_shut_down.load()) return {SocketIoStatus::closed, 0, {}};
    const int size = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
    const int n = ::recv(handle_of(_handle), reinterpret_cast<char*>(out.data()), size, peek ? MSG_PEEK : 0);
    if (n > 0) return {SocketIoStatus::done, static_cast<std::size_t>(n), {}};
    if (n == 0) return {SocketIoStatus::closed, 0, {}};
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return {SocketIoStatus::would_block, 0, {}};
    if (err == WSAESHUTDOWN) return {SocketIoStatus::closed, 0, {}};
    return {SocketIoStatus::failed, 0, error_text(err)};
}

SocketIo Socket::send_to(const SocketAddress& to, std::span<const std::uint8_t> data) {
    const int size = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
    const int n = ::sendto(handle_of(_handle), reinterpret_cast<const char*>(data.data()), size, 0,
                           static_cast<const sockaddr*>(to.raw()), static_cast<int>(to.raw_size()));
    if (n >= 0) return {SocketIoStatus::done, static_cast<std::size_t>(n), {}};
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return {SocketIoStatus::would_block, 0, {}};
    return {SocketIoStatus::failed, 0, error_text(err)};
}

SocketDatagram Socket::receive_from(std::span<std::uint8_t> out) {
    SocketDatagram d;
    if (_shut_down.load()) {
        d.status = SocketIoStatus::closed;
        return d;
    }
    int len = static_cast<int>(SocketAddress::CAPACITY);
    const int size = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
    const int n = ::recvfrom(handle_of(_handle), reinterpret_cast<char*>(out.data()), size, 0,
                             static_cast<sockaddr*>(d.from.raw()), &len);
    if (n >= 0) {
        d.from.set_raw_size(static_cast<std::size_t>(len));
        d.status = SocketIoStatus::done;
        d.size = static_cast<std::size_t>(n);
        return d;
    }
    const int err = WSAGetLastError();
    if (err == WSAEMSGSIZE) {
        // Windows hands out the part that fitted and drops the rest; the
        // datagram is gone either way.
        d.from.set_raw_size(static_cast<std::size_t>(len));
        d.status = SocketIoStatus::done;
        d.truncated = true;
        return d;
    }
    if (err == WSAEWOULDBLOCK || err == WSAECONNRESET) {
        d.status = SocketIoStatus::would_block;
    } else {
        d.message = error_text(err);
    }
    return d;
}

SocketWaitResult Socket::wait(SocketWaitFor what, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const bool limited = timeout.count() > 0;
    const auto deadline = Clock::now() + timeout;
    // A connect in progress keeps the association connect() made, which
    // holds its outcome, and is told by that event alone.
    const bool connecting = _connecting && what == SocketWaitFor::write;
    for (;;) {
        if (_shut_down.load()) return {SocketWaitOutcome::shut_down, {}};
        if (!connecting) {
            WSAResetEvent(event_of(_ready));
            if (WSAEventSelect(handle_of(_handle), event_of(_ready), events_for(what)) != 0) {
                return {SocketWaitOutcome::failed, error_text(WSAGetLastError())};
            }
            // The event tells that something happened, the socket itself
            // whether it holds now: a network event is recorded when its
            // condition starts, so one that already holds may not be
            // recorded again, and a recorded one may be stale (Wine sets
            // the event again for room to send that is gone). So the socket
            // is asked, without waiting, after the events are chosen;
            // whatever begins later sets the event and is asked again.
            WSAPOLLFD p{handle_of(_handle),
                        static_cast<SHORT>(what == SocketWaitFor::read ? POLLRDNORM : POLLWRNORM), 0};
            if (WSAPoll(&p, 1, 0) > 0 && p.revents != 0) return {SocketWaitOutcome::ready, {}};
        }
        DWORD wait_ms = WSA_INFINITE;
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return {SocketWaitOutcome::timed_out, {}};
            constexpr long long LONGEST = static_cast<long long>(WSA_INFINITE) - 1;
            wait_ms = static_cast<DWORD>(left > LONGEST ? LONGEST : left);
        }
        const HANDLE events[2] = {event_of(_ready), event_of(_wake)};
        const DWORD got = WSAWaitForMultipleEvents(2, events, FALSE, wait_ms, FALSE);
        if (got == WSA_WAIT_EVENT_0 + 1 || _shut_down.load()) return {SocketWaitOutcome::shut_down, {}};
        if (got == WSA_WAIT_TIMEOUT) return {SocketWaitOutcome::timed_out, {}};
        if (got != WSA_WAIT_EVENT_0) return {SocketWaitOutcome::failed, error_text(WSAGetLastError())};
        if (connecting) return {SocketWaitOutcome::ready, {}};
    }
}

void Socket::shutdown() noexcept {
    if (_handle == INVALID) return;
    _shut_down.store(true);
    if (_wake != 0) SetEvent(event_of(_wake));
    (void)::shutdown(handle_of(_handle), SD_BOTH);
}

}  // namespace qv
