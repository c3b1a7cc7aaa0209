#pragma once
// Client of a phone's control channel (stream port + 1): one JSON request
// line and its one reply line per exchange, plus a cached copy of the
// phone's state (every member but "ok" of every successful reply since the
// client was made; never cleared, not even by close or a new connect).
//
// Threads: the UI thread calls connect, close, cmd and state; the source's
// decode thread calls cmd ("request_keyframe"). cmd holds the request lock
// for the whole exchange, so requests of the two threads never interleave
// and each reply goes to its own caller. close does not wait for that lock:
// it shuts the connection down, which wakes a request waiting on another
// thread (that request then fails), and the connection is released only
// when that request has let go of it. state() takes a copy under a lock of
// its own, so it never sees a half-merged reply and does not wait for a
// request in flight.
//
// Late replies: requests carry no identifier, and a request that timed out
// leaves its reply on the way. The client counts, per connection, the
// replies still owed to requests that gave up, and reads and discards that
// many lines before taking the next reply as its own; a late reply is never
// returned to, or merged for, a later request. A read that runs past
// max_line_bytes, or a failed send (which may leave half a request on the
// wire), makes the stream impossible to follow: the connection is shut down
// and every later request fails until the next connect.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "net/NetResult.h"
#include "net/TcpConnection.h"

namespace qv {

struct ControlOptions {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds io_timeout{5000};  // every send and receive after connecting
    std::size_t max_line_bytes = 1 << 20;        // longest line accepted from the phone
};

// Result of cmd: ok when a reply object arrived (or the client is not
// connected, see cmd); `reply` as received, whatever its "ok" says.
struct ControlResult {
    bool ok = false;
    std::string message;  // failure text: "control closed", "timed out", ...
    nlohmann::json reply;
};

inline constexpr const char* CONTROL_CLOSED_TEXT = "control closed";
inline constexpr const char* LINE_TOO_LONG_TEXT = "control line too long";

class ControlClient {
public:
    explicit ControlClient(ControlOptions options = {});
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // Closes any earlier connection, connects to host:video_port+1, checks
    // the hello and loads the state with a "state" request. A failure of
    // that request is returned while the connection stays stored.
    NetResult connect(const std::string& host, int video_port);

    // One request and its reply. Not connected: ok with the reply
    // {"ok": false, "error": "not connected"}, nothing sent. `args` is an
    // object whose members follow "cmd" in their order.
    ControlResult cmd(std::string_view name,
                      const nlohmann::ordered_json& args = nlohmann::ordered_json::object());

    // Shuts the channel down if open and marks the client not connected.
    // Never fails, never waits for a request in flight.
    void close() noexcept;

    bool is_connected() const;
    nlohmann::json state() const;

private:
    struct Channel {
        TcpConnection conn;
        std::size_t owed_replies = 0;  // lines still due to requests that timed out (request lock)
    };
    struct LineResult {
        bool ok = false;
        bool timed_out = false;
        bool too_long = false;
        std::string text;
        std::string message;
    };

    LineResult _readline(TcpConnection& conn) const;

    const ControlOptions _options;
    std::mutex _lock;                // one request and its reply
    mutable std::mutex _sock_lock;   // guards _sock only; held for a pointer copy
    std::shared_ptr<Channel> _sock;  // empty: not connected
    mutable std::mutex _state_lock;  // guards _state
    nlohmann::json _state = nlohmann::json::object();
};

}  // namespace qv
