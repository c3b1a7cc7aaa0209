#pragma once
// One IPv4 UDP socket: bound to a local address and port to receive
// datagrams (the beacon listener), or used to send one (tests, the phone
// simulator's peers) and to learn which local address a route would use.
//
// Threads: one thread receives; shutdown() may be called from any other
// thread at any moment and wakes a receive that is waiting, which then
// ends as `closed`. The socket is only released by the destructor, so
// share the socket with std::shared_ptr when another thread may shut it
// down while the receiver still holds it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "net/NetResult.h"
#include "platform/Socket.h"

namespace qv {

struct UdpBindOptions {
    // Several sockets (two instances of the app) may bind the same port as
    // long as each asks for it. A socket already bound without it still
    // makes the bind fail, and no other socket can take its port.
    bool reuse_address = false;
    // SO_BROADCAST; a failure of this one setting is not a failure of the
    // bind (some systems refuse it for a receiving socket).
    bool broadcast = false;
};

enum class UdpRecvStatus {
    data,       // one whole datagram of `size` bytes
    truncated,  // a datagram larger than the buffer arrived and was thrown away
    timed_out,  // nothing arrived within the time-out
    closed,     // the socket was shut down
    error,      // any other failure; `message` tells it
};

struct UdpRecvResult {
    UdpRecvStatus status = UdpRecvStatus::error;
    std::size_t size = 0;
    std::string from_host;  // dotted IPv4 text of the sender (data and truncated)
    int from_port = 0;
    std::string message;
};

struct UdpBindResult;

class UdpSocket {
public:
    using Millis = std::chrono::milliseconds;

    UdpSocket() = default;
    UdpSocket(UdpSocket&&) noexcept = default;
    UdpSocket& operator=(UdpSocket&&) noexcept = default;

    // `address` is numeric IPv4 text ("0.0.0.0": every local address); port
    // 0 picks a free port. The failure text is the system's own
    // ("Address already in use").
    static UdpBindResult bind(const std::string& address, int port, UdpBindOptions options = {});
    // An unbound socket for sending.
    static UdpBindResult open();

    bool is_open() const { return _socket.valid(); }
    int port() const { return _port; }

    // Waits up to `timeout` (non-positive: no limit) for one datagram and
    // takes it into `out`. A datagram longer than `out` is never handed
    // out in part: it is read whole, dropped and reported as `truncated`.
    UdpRecvResult recv_from(std::span<std::uint8_t> out, Millis timeout);

    // Sends one datagram to a numeric IPv4 address.
    NetResult send_to(const std::string& host, int port, std::span<const std::uint8_t> data);

    // Wakes a waiting recv_from, which returns `closed`; later ones do too.
    // Safe from any thread, idempotent.
    void shutdown() noexcept;

    // The local address the system would send from to reach `host`:`port`
    // (connecting a UDP socket sends nothing). Nothing when there is no
    // route.
    static std::optional<std::string> local_address_toward(const std::string& host, int port);

private:
    explicit UdpSocket(Socket s, int port) : _socket(std::move(s)), _port(port) {}

    Socket _socket;
    int _port = 0;
};

struct UdpBindResult {
    bool ok = false;
    std::string message;
    UdpSocket socket;
};

}  // namespace qv
