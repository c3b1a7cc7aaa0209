#pragma once
// One connected TCP stream socket (IPv4 or IPv6), closed when the object
// goes away.
//
// Threads: one thread at a time reads and writes (the connection's user);
// shutdown() may be called from any other thread at any moment, and wakes
// a read or write that is waiting, which then ends as "closed" or with an
// error. The socket itself is only released by the destructor, so a
// thread that shuts a shared connection down never frees it under a reader
// (share it with std::shared_ptr when two threads need it).
// Options and time-outs are set by the owner before the connection is
// shared.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/StopEvent.h"
#include "net/NetResult.h"
#include "platform/Socket.h"

namespace qv {

enum class RecvStatus {
    data,       // `size` bytes (at least one) were received
    closed,     // the peer ended the stream (or the socket was shut down)
    timed_out,  // nothing arrived within the read time-out
    stopped,    // the stop event given to the call was set while waiting
    error,      // any other socket error; `message` tells it
};

struct RecvResult {
    RecvStatus status = RecvStatus::error;
    std::size_t size = 0;
    std::string message;  // empty for data and closed

    bool ok() const { return status == RecvStatus::data; }
};

// Text used for every time-out, on connect, read and write alike.
inline constexpr const char* TIMED_OUT_TEXT = "timed out";
// Text of a call that ended because its stop event was set.
inline constexpr const char* STOPPED_TEXT = "stopped";
// Text of a write or accept that ended because the socket was shut down.
inline constexpr const char* SHUT_DOWN_TEXT = "shut down";

struct TcpConnectResult;

class TcpConnection {
public:
    using Millis = std::chrono::milliseconds;

    TcpConnection() = default;  // not connected
    explicit TcpConnection(Socket socket);
    TcpConnection(TcpConnection&&) noexcept = default;
    TcpConnection& operator=(TcpConnection&&) noexcept = default;

    // Resolves `host` (name or address text) and tries each address in turn,
    // each with `timeout`; reports the last address's failure. A set `stop`
    // ends the attempt within about 0.1 s with STOPPED_TEXT. Any thread.
    static TcpConnectResult connect(const std::string& host, int port, Millis timeout,
                                    const StopEvent* stop = nullptr);

    bool is_open() const { return _socket.valid(); }
    // The system's handle, for tests that look at the socket from outside.
    std::intptr_t native_handle() const { return _socket.native(); }

    NetResult set_no_delay(bool on);
    NetResult set_receive_buffer(int bytes);
    // A non-positive value waits without limit.
    void set_read_timeout(Millis timeout) { _read_timeout = timeout; }
    void set_write_timeout(Millis timeout) { _write_timeout = timeout; }
    Millis read_timeout() const { return _read_timeout; }

    // Receives up to out.size() bytes, waiting at most the read time-out for
    // the first. With `stop`, the wait also ends within about 0.1 s of the
    // event being set (data already waiting is still returned first).
    RecvResult recv_some(std::span<std::uint8_t> out, const StopEvent* stop = nullptr);
    // Takes up to out.size() bytes that have already arrived, never waiting:
    // `timed_out` when there are none, `closed` when the peer has ended the
    // stream and nothing is left before the end.
    RecvResult recv_available(std::span<std::uint8_t> out);

    // Sends every byte, each wait for buffer space bounded by the write
    // time-out. Never raises SIGPIPE.
    NetResult send_all(std::span<const std::uint8_t> data);

    // Shuts both directions down: the peer sees the end of the stream and a
    // waiting recv_some on another thread returns `closed`. Safe from any
    // thread, idempotent, ignores errors.
    void shutdown() noexcept;

private:
    Socket _socket;
    Millis _read_timeout{0};
    Millis _write_timeout{0};
};

struct TcpConnectResult {
    bool ok = false;
    std::string message;
    TcpConnection connection;  // open only when ok
};

}  // namespace qv
