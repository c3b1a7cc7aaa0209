/*
 * Opens a listening socket on a numeric address and hands out each accepted connection as a
 * TcpConnection. Setting up stops at the first step that fails and returns its text, and accepting
 * waits only when no connection is queued.
 */
#include "net/TcpListener.h"

#include "net/SocketWait.h"

namespace qv {

TcpListenResult TcpListener::listen(const std::string& address, int port, int backlog) {
    if (port < 0 || port > 65535) return {false, "port out of range: " + std::to_string(port), {}};
    const std::optional<SocketAddress> at = SocketAddress::numeric(address, port);
    if (!at) return {false, "not a numeric address: " + address, {}};

    SocketOpenResult opened = Socket::open(at->is_ipv6(), SocketKind::stream);
    if (!opened.ok) return {false, opened.message, {}};
    Socket& s = opened.socket;
    // Has to come before bind, which is where the system checks whether the port may be shared.
    if (SocketResult r = s.set_port_sharing(SocketPortSharing::listener); !r.ok)
        return {false, r.message, {}};
    if (SocketResult r = s.bind(*at); !r.ok) return {false, r.message, {}};
    if (SocketResult r = s.listen(backlog); !r.ok) return {false, r.message, {}};
    // With port 0 the system picks a free port, so the real number is read back from the socket.
    const std::optional<SocketAddress> bound = s.local_address();
    if (!bound) return {false, "cannot read the bound address", {}};
    TcpListener l;
    l._port = bound->port();
    l._socket = std::move(s);
    return {true, {}, std::move(l)};
}

TcpAcceptResult TcpListener::accept(Millis timeout) {
    for (;;) {
        SocketAcceptResult a = _socket.accept();
        if (a.status == SocketIoStatus::done) return {true, {}, TcpConnection{std::move(a.socket)}};
        if (a.status != SocketIoStatus::would_block) return {false, a.message, {}};
        // No stop event is passed, so shutdown() is the way to end this wait early.
        if (auto failure = detail::wait_failure_text(
                detail::wait_for_socket(_socket, SocketWaitFor::read, timeout, nullptr))) {
            return {false, *failure, {}};
        }
    }
}

void TcpListener::shutdown() noexcept { _socket.shutdown(); }

}  // namespace qv
