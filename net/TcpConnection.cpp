/*
 * Connects, reads and writes TCP streams by trying the socket operation first and waiting only
 * when it cannot finish at once. Each wait goes through wait_for_socket with the time-out that
 * belongs to the operation. The platform's results are turned into the types of net/, with
 * failures carried as text, and a TcpConnection takes over the socket only once the connect has
 * succeeded.
 */
#include "net/TcpConnection.h"

#include "net/SocketWait.h"

namespace qv {

namespace {

// One connect to one address, bounded by `timeout`.
TcpConnectResult connect_one(const SocketAddress& address, std::chrono::milliseconds timeout,
                             const StopEvent* stop) {
    SocketOpenResult opened = Socket::open(address.is_ipv6(), SocketKind::stream);
    if (!opened.ok) return {false, opened.message, {}};
    Socket& s = opened.socket;
    const SocketConnect started = s.connect(address);
    if (started.status == SocketConnectStatus::failed) return {false, started.message, {}};
    if (started.status == SocketConnectStatus::in_progress) {
        if (auto failure =
                detail::wait_failure_text(detail::wait_for_socket(s, SocketWaitFor::write, timeout, stop))) {
            return {false, *failure, {}};
        }
        // Writable only says that the attempt is over, refused or not; the outcome tells which.
        if (const SocketResult outcome = s.connect_outcome(); !outcome.ok)
            return {false, outcome.message, {}};
    }
    return {true, {}, TcpConnection{std::move(s)}};
}

NetResult net_result(const SocketResult& r) {
    return r.ok ? NetResult::success() : NetResult::failure(r.message);
}

}  // namespace

TcpConnection::TcpConnection(Socket socket) : _socket(std::move(socket)) {}

TcpConnectResult TcpConnection::connect(const std::string& host, int port, Millis timeout,
                                        const StopEvent* stop) {
    if (port < 0 || port > 65535) return {false, "port out of range: " + std::to_string(port), {}};
    const SocketResolveResult resolved = resolve_stream_addresses(host, port);
    if (!resolved.ok()) return {false, resolved.message, {}};
    // This failure is what the caller gets if the resolver succeeds with an empty list.
    TcpConnectResult last{false, "no address for " + host, {}};
    for (const SocketAddress& address : resolved.addresses) {
        last = connect_one(address, timeout, stop);
        // A stop ends the whole call, while any other failure moves on to the next address. Each
        // address has the full time-out, so two silent ones at 5 s each can take 10 s.
        if (last.ok || last.message == STOPPED_TEXT) break;
    }
    return last;
}

NetResult TcpConnection::set_no_delay(bool on) { return net_result(_socket.set_no_delay(on)); }

NetResult TcpConnection::set_receive_buffer(int bytes) {
    return net_result(_socket.set_receive_buffer(bytes));
}

RecvResult TcpConnection::recv_some(std::span<std::uint8_t> out, const StopEvent* stop) {
    // There is no room for a byte, so the answer is data with size 0, without waiting. A caller
    // that loops on data must not pass an empty span.
    if (out.empty()) return {RecvStatus::data, 0, {}};
    for (;;) {
        // Data already waiting is taken before the stop event is looked at.
        if (RecvResult now = recv_available(out); now.status != RecvStatus::timed_out) return now;
        const detail::WaitResult w =
            detail::wait_for_socket(_socket, SocketWaitFor::read, _read_timeout, stop);
        switch (w.outcome) {
            // Ready brings no bytes by itself; the loop goes round and recv_available takes them.
            // If it finds none after all, a new wait starts with the full read time-out.
            case detail::WaitOutcome::ready:
                break;
            case detail::WaitOutcome::timed_out:
                return {RecvStatus::timed_out, 0, TIMED_OUT_TEXT};
            case detail::WaitOutcome::stopped:
                return {RecvStatus::stopped, 0, STOPPED_TEXT};
            case detail::WaitOutcome::shut_down:
                return {RecvStatus::closed, 0, {}};
            case detail::WaitOutcome::error:
                return {RecvStatus::error, 0, w.message};
        }
    }
}

RecvResult TcpConnection::recv_available(std::span<std::uint8_t> out) {
    if (out.empty()) return {RecvStatus::data, 0, {}};
    const SocketIo got = _socket.receive(out);
    switch (got.status) {
        case SocketIoStatus::done:
            return {RecvStatus::data, got.size, {}};
        case SocketIoStatus::closed:
            return {RecvStatus::closed, 0, {}};
        case SocketIoStatus::would_block:
            // recv_some relies on this status to know that it has to wait.
            return {RecvStatus::timed_out, 0, TIMED_OUT_TEXT};
        case SocketIoStatus::failed:
            break;
    }
    return {RecvStatus::error, 0, got.message};
}

NetResult TcpConnection::send_all(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const SocketIo sent = _socket.send(data);
        if (sent.status == SocketIoStatus::done) {
            // The socket may take only part: of 1000 bytes with 600 accepted, the last 400 stay in
            // `data` for the next round.
            data = data.subspan(sent.size);
            continue;
        }
        if (sent.status != SocketIoStatus::would_block) return NetResult::failure(sent.message);
        // The time-out starts afresh for each wait, so it doesn't bound the whole call. A failure
        // here may come after part of the data was sent, and the result doesn't say how much.
        if (auto failure = detail::wait_failure_text(
                detail::wait_for_socket(_socket, SocketWaitFor::write, _write_timeout, nullptr))) {
            return NetResult::failure(*failure);
        }
    }
    return NetResult::success();
}

void TcpConnection::shutdown() noexcept { _socket.shutdown(); }

}  // namespace qv
