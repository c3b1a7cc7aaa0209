#pragma once
// The system's sockets as the network layer (net/) and the phone
// simulator use them: an owned socket and the few calls on it, each
// telling what happened in the same terms on every system. BSD sockets on
// POSIX, Winsock on Windows; one source file per platform, so nothing
// above this file includes a system socket header.
//
// Every socket is non-blocking and is not inherited by child processes.
// Calls never wait; wait() does, with a time-out, and shutdown() wakes it.
// Failure texts are the same words on every system for the common
// failures ("Connection refused", "Address already in use", ...: those of
// the GNU C library), the system's own message for any other.
//
// Threads: one thread at a time uses a socket. shutdown() alone may be
// called from any other thread at any moment: it wakes a wait on the
// socket at once, every later wait reports `shut_down` and every later
// receive `closed`. The handle is only closed when the object goes (or is
// assigned to), so a thread that shuts a shared socket down never frees it
// under its user.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv {

// An IPv4 or IPv6 address with its port, held as the system's sockaddr.
class SocketAddress {
public:
    static constexpr std::size_t CAPACITY = 128;  // sockaddr_storage on every supported system

    SocketAddress() = default;

    // Numeric text ("192.168.1.20", "::1"), nothing for anything else (a
    // name, an empty text) or a port outside 0..65535. With `ipv4_only`,
    // IPv6 text is refused too.
    static std::optional<SocketAddress> numeric(const std::string& host, int port, bool ipv4_only = false);

    bool empty() const { return _size == 0; }
    bool is_ipv6() const;
    std::string host() const;  // numeric text ("" when empty)
    int port() const;          // 0 when empty

    // The sockaddr itself, for the platform's source files.
    const void* raw() const { return _storage.data(); }
    void* raw() { return _storage.data(); }
    std::size_t raw_size() const { return _size; }
    void set_raw_size(std::size_t size) { _size = size <= CAPACITY ? size : 0; }

private:
    alignas(8) std::array<unsigned char, CAPACITY> _storage{};
    std::size_t _size = 0;
};

struct SocketResolveResult {
    std::vector<SocketAddress> addresses;  // in the order the system prefers them
    std::string message;                   // why there are none

    bool ok() const { return !addresses.empty(); }
};

// The addresses of `host` (a name or numeric text) for a TCP connection
// to `port`, IPv4 and IPv6 alike. Blocks while a name is looked up.
SocketResolveResult resolve_stream_addresses(const std::string& host, int port);

// The IPv4 addresses this machine's own host name resolves to, as numeric
// text in the system's order; empty when it cannot say. Blocks while the
// name is looked up.
std::vector<std::string> host_name_ipv4_addresses();

enum class SocketKind { stream, datagram };

// Who else may bind the port a socket binds.
enum class SocketPortSharing {
    exclusive,  // nobody, whatever they ask for
    shared,     // every socket that asks for `shared` too (two copies of the app on the beacon port)
    listener,   // a TCP listener: nobody, but a restarted server binds again at once while
                // connections of its previous run still linger
};

enum class SocketWaitFor { read, write };

enum class SocketWaitOutcome {
    ready,      // the socket is ready (or has an error or end to report)
    timed_out,  // the time-out passed first
    shut_down,  // shutdown() was called
    failed,     // the wait itself failed; `message` tells why
};

struct SocketWaitResult {
    SocketWaitOutcome outcome = SocketWaitOutcome::failed;
    std::string message;
};

enum class SocketIoStatus {
    done,         // `size` bytes went or came (a datagram may have none)
    would_block,  // nothing can be done now: wait() first
    closed,       // receive: the peer ended the stream, or the socket was shut down
    failed,       // `message` tells why
};

struct SocketIo {
    SocketIoStatus status = SocketIoStatus::failed;
    std::size_t size = 0;
    std::string message;
};

struct SocketDatagram {
    SocketIoStatus status = SocketIoStatus::failed;
    std::size_t size = 0;    // bytes of a datagram that fitted
    bool truncated = false;  // done, but the datagram was larger than the buffer and was
                             // thrown away whole; `size` is 0 then
    SocketAddress from;      // the sender, once done
    std::string message;
};

enum class SocketConnectStatus { connected, in_progress, failed };

struct SocketConnect {
    SocketConnectStatus status = SocketConnectStatus::failed;
    std::string message;
};

struct SocketResult {
    bool ok = false;
    std::string message;
};

struct SocketOpenResult;
struct SocketAcceptResult;

class Socket {
public:
    Socket() = default;  // holds nothing
    ~Socket() { _close(); }
    Socket(Socket&& other) noexcept { _take(other); }
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            _close();
            _take(other);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A new socket for IPv4 (or IPv6) of the given kind.
    static SocketOpenResult open(bool ipv6, SocketKind kind);

    bool valid() const { return _handle != INVALID; }
    // The system's handle (a descriptor, or a SOCKET), for tests that look
    // at the socket from outside.
    std::intptr_t native() const { return _handle; }

    // Before bind().
    SocketResult set_port_sharing(SocketPortSharing sharing);
    // A failure of SO_BROADCAST is reported; callers may go on without it.
    SocketResult set_broadcast(bool on);
    SocketResult set_no_delay(bool on);
    SocketResult set_receive_buffer(int bytes);

    SocketResult bind(const SocketAddress& address);
    SocketResult listen(int backlog);
    std::optional<SocketAddress> local_address() const;
    // A connection waiting on a listening socket, or would_block.
    SocketAcceptResult accept();

    // Starts connecting; once in_progress, wait(write) and then
    // connect_outcome() tell how it ended. A datagram socket is connected
    // at once (it only picks a route).
    SocketConnect connect(const SocketAddress& address);
    SocketResult connect_outcome();

    // Sends what fits now; never raises SIGPIPE.
    SocketIo send(std::span<const std::uint8_t> data);
    // Takes what has arrived (at least one byte), the end of the stream
    // (closed) or would_block. `peek` leaves the bytes for the next call.
    SocketIo receive(std::span<std::uint8_t> out, bool peek = false);
    SocketIo send_to(const SocketAddress& to, std::span<const std::uint8_t> data);
    // One whole datagram, or would_block.
    SocketDatagram receive_from(std::span<std::uint8_t> out);

    // Waits until the socket is ready for `what`, up to `timeout`
    // (non-positive: without limit), or until shutdown().
    SocketWaitResult wait(SocketWaitFor what, std::chrono::milliseconds timeout);

    // Shuts both directions down (the peer sees the end of a stream) and
    // wakes any wait. Any thread; idempotent; errors are ignored.
    void shutdown() noexcept;
    bool is_shut_down() const { return _shut_down.load(); }

private:
    static constexpr std::intptr_t INVALID = -1;  // also Windows' INVALID_SOCKET, as a signed value

    // Closes what is held and holds nothing (the platform's close).
    void _close() noexcept;
    void _take(Socket& other) noexcept {
        _handle = other._handle;
        _wake = other._wake;
        _ready = other._ready;
        _connecting = other._connecting;
        _shut_down.store(other._shut_down.load());
        other._handle = INVALID;
        other._wake = 0;
        other._ready = 0;
        other._connecting = false;
        other._shut_down.store(false);
    }

    std::intptr_t _handle = INVALID;
    // Windows: the event a wait waits on beside the socket's own, which
    // shutdown() sets; and the socket's own. Unused on POSIX, where
    // shutting the socket down wakes poll() by itself.
    std::intptr_t _wake = 0;
    std::intptr_t _ready = 0;
    bool _connecting = false;  // Windows: a connect is in progress (its outcome is an event)
    std::atomic<bool> _shut_down{false};
};

struct SocketOpenResult {
    bool ok = false;
    std::string message;
    Socket socket;
};

struct SocketAcceptResult {
    SocketIoStatus status = SocketIoStatus::failed;  // done, would_block or failed
    std::string message;
    Socket socket;       // once done: non-blocking, not inherited, as every socket here
    SocketAddress peer;  // once done
};

}  // namespace qv
