/*
 * Moves single IPv4 datagrams over a non-blocking Socket and turns its would_block answers into
 * waits. Receiving and sending follow one pattern: try the call first, wait for readiness only
 * when nothing can be done now, then try again. Outcomes come back as result records, and a socket
 * that was opened but not handed over is closed when its open result goes out of scope.
 */
#include "net/UdpSocket.h"

#include "net/SocketWait.h"

namespace qv {

// The port is stored as 0 and stays so after a send, because only the constructor and a move set
// it.
UdpBindResult UdpSocket::open() {
    SocketOpenResult opened = Socket::open(false, SocketKind::datagram);
    if (!opened.ok) return {false, opened.message, {}};
    return {true, {}, UdpSocket(std::move(opened.socket), 0)};
}

UdpBindResult UdpSocket::bind(const std::string& address, int port, UdpBindOptions options) {
    // Checked apart from the address because numeric() answers nothing for either mistake: port
    // 70000 gives "port out of range: 70000" instead of blaming the address.
    if (port < 0 || port > 65535) return {false, "port out of range: " + std::to_string(port), {}};
    const std::optional<SocketAddress> at = SocketAddress::numeric(address, port, true);
    if (!at) return {false, "not an IPv4 address: " + address, {}};
    SocketOpenResult opened = Socket::open(false, SocketKind::datagram);
    if (!opened.ok) return {false, opened.message, {}};
    Socket& s = opened.socket;
    const SocketPortSharing sharing =
        options.reuse_address ? SocketPortSharing::shared : SocketPortSharing::exclusive;
    // Has to come before bind(), which is where the system decides whether the port may be shared.
    if (SocketResult r = s.set_port_sharing(sharing); !r.ok) return {false, r.message, {}};
    if (options.broadcast) (void)s.set_broadcast(true);
    if (SocketResult r = s.bind(*at); !r.ok) return {false, r.message, {}};
    // With port 0 the system chooses the port during bind(), so the real number is read back from
    // the socket for port() to report.
    const std::optional<SocketAddress> bound = s.local_address();
    if (!bound) return {false, "cannot read the bound address", {}};
    return {true, {}, UdpSocket(std::move(s), bound->port())};
}

UdpRecvResult UdpSocket::recv_from(std::span<std::uint8_t> out, Millis timeout) {
    UdpRecvResult r;
    if (!_socket.valid()) {
        r.status = UdpRecvStatus::closed;
        return r;
    }
    for (;;) {
        const SocketDatagram d = _socket.receive_from(out);
        switch (d.status) {
            case SocketIoStatus::done:
                // The sender is filled in for a truncated datagram too; its size is 0 then, since
                // nothing of it is handed out.
                r.from_host = d.from.host();
                r.from_port = d.from.port();
                r.size = d.size;
                r.status = d.truncated ? UdpRecvStatus::truncated : UdpRecvStatus::data;
                return r;
            case SocketIoStatus::closed:
                r.status = UdpRecvStatus::closed;
                return r;
            case SocketIoStatus::failed:
                // The status is left at its initial value, error.
                r.message = d.message;
                return r;
            case SocketIoStatus::would_block:
                // Leaves only the switch, so control goes on to the wait below.
                break;
        }
        const detail::WaitResult w = detail::wait_for_socket(_socket, SocketWaitFor::read, timeout, nullptr);
        switch (w.outcome) {
            case detail::WaitOutcome::ready:
                // Ready may also mean an error or an end to report, so the loop receives again and
                // lets that call tell which.
                break;
            case detail::WaitOutcome::timed_out:
            case detail::WaitOutcome::stopped:
                r.status = UdpRecvStatus::timed_out;
                return r;
            case detail::WaitOutcome::shut_down:
                r.status = UdpRecvStatus::closed;
                return r;
            case detail::WaitOutcome::error:
                r.message = w.message;
                return r;
        }
    }
}

NetResult UdpSocket::send_to(const std::string& host, int port, std::span<const std::uint8_t> data) {
    // Unlike bind(), port 0 is refused here: it asks for a free local port and cannot be a
    // destination.
    if (port < 1 || port > 65535) return NetResult::failure("port out of range: " + std::to_string(port));
    const std::optional<SocketAddress> to = SocketAddress::numeric(host, port, true);
    if (!to) return NetResult::failure("not an IPv4 address: " + host);
    // A wait without a failure text means the socket is writable again, and the same datagram is
    // tried once more from the start.
    for (;;) {
        const SocketIo sent = _socket.send_to(*to, data);
        if (sent.status == SocketIoStatus::done) return NetResult::success();
        if (sent.status != SocketIoStatus::would_block) return NetResult::failure(sent.message);
        // A full send buffer drains in moments; wait for it as a blocking
        // send would.
        if (auto failure = detail::wait_failure_text(
                detail::wait_for_socket(_socket, SocketWaitFor::write, Millis{0}, nullptr))) {
            return NetResult::failure(*failure);
        }
    }
}

void UdpSocket::shutdown() noexcept { _socket.shutdown(); }

std::optional<std::string> UdpSocket::local_address_toward(const std::string& host, int port) {
    const std::optional<SocketAddress> to = SocketAddress::numeric(host, port, true);
    if (!to) return std::nullopt;
    SocketOpenResult opened = Socket::open(false, SocketKind::datagram);
    if (!opened.ok) return std::nullopt;
    // Connecting a datagram socket only picks the route; nothing is sent.
    if (opened.socket.connect(*to).status != SocketConnectStatus::connected) return std::nullopt;
    // Connecting made the system choose a source address, which is now the socket's local one. The
    // temporary socket is closed on return.
    const std::optional<SocketAddress> self = opened.socket.local_address();
    if (!self) return std::nullopt;
    return self->host();
}

}  // namespace qv
