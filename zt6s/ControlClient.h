#pragma once
// Client of a phone's control channel (stream port + 1): one JSON request
// line and its one reply line per exchange, plus a cached copy of the
// phone's state (every member but "ok" of every successful reply since the
// client was made; never cleared, not even by close or a new connect).
//
// Threads: connect and cmd run on the source's control worker (or any other
// thread that may wait on the network); close, is_connected and state may
// be called from any thread, the UI thread included, and never wait on the
// network. cmd holds the request lock for the whole exchange, so requests
// of two threads never interleave and each reply goes to its own caller.
// close does not wait for that lock: it shuts the connection down, which
// wakes a request waiting on another thread (that request then fails), and
// the connection is released only when that request has let go of it.
// close also ends a connect in progress on another thread, wherever it
// waits (the TCP connect, the hello, the first "state" request): that
// connect fails with CONTROL_CLOSED_TEXT within about 0.1 s and the
// channel it was making is never stored. state() takes a copy under a lock
// of its own, so it never sees a half-merged reply and does not wait for a
// request in flight.
//
// Reading: lines are cut from a per-connection buffer filled by reads of
// up to READ_CHUNK_BYTES, so a long reply costs a few system calls, not one
// per byte. Each wait has one deadline, io_timeout after it began: the
// hello, and the whole reply to a request (late lines it discards
// included). A phone that trickles a byte now and then does not extend it.
//
// Late replies: requests carry no identifier, and a request that timed out
// leaves its reply on the way. The client counts, per connection, the
// replies still owed to requests that gave up, and reads and discards that
// many lines before taking the next reply as its own; a late reply is never
// returned to, or merged for, a later request. A reply that never comes
// makes that count wrong, and the client cannot tell it from a late one
// until a request that discarded an owed line then hears nothing for half
// its wait or more and times out itself: the pairing is then in doubt (a
// phone that is only slow goes on sending its late lines meanwhile). Before the next request the client then
// opens the channel anew (TCP connect and hello; the old connection and whatever is still on its way are
// dropped), so one lost reply costs at most the request after it. It does the same after the phone ended or
// reset the connection, or a send failed (which may leave half a request on the wire): a phone app that
// restarts gets its channel back at the next request, and a phone that is gone makes each request fail with
// the connect's error. A channel the phone ended while no request was out on it (an app restarted between
// two commands) is seen before the next request is sent, which then goes out on the new channel at once
// rather than failing on the old one. A close on another thread ends such a re-open the way it ends a
// connect. A read that runs past max_line_bytes means a phone that does not keep to the framing: that
// connection is shut down and every later request fails with CONTROL_CLOSED_TEXT until the next connect.
//
// Replies nested deeper than MAX_REPLY_NESTING are refused unparsed
// (REPLY_TOO_DEEP_TEXT), like any reply that is not a JSON object.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/StopEvent.h"
#include "net/NetResult.h"
#include "net/TcpConnection.h"

namespace qv {

struct ControlOptions {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds io_timeout{5000};  // every send and receive after connecting
    std::size_t max_line_bytes = 1 << 20;        // longest line accepted from the phone
};

// The most a single read of the control channel asks for.
inline constexpr std::size_t READ_CHUNK_BYTES = 64 * 1024;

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
    // that request is returned while the connection stays stored. A close
    // (or a newer connect) on another thread meanwhile makes it fail with
    // CONTROL_CLOSED_TEXT, not connected.
    NetResult connect(const std::string& host, int video_port);

    // One request and its reply. Not connected: ok with the reply
    // {"ok": false, "error": "not connected"}, nothing sent. `args` is an
    // object whose members follow "cmd" in their order.
    ControlResult cmd(std::string_view name,
                      const nlohmann::ordered_json& args = nlohmann::ordered_json::object());

    // Shuts the channel down if open, ends a connect in progress and marks
    // the client not connected. Never fails, never waits for a request or a
    // connect in flight.
    void close() noexcept;

    bool is_connected() const;
    // Whether the latest exchange on the channel (the connect's "state"
    // included) got its reply; false before the first. A phone that holds
    // its channel open and never answers is connected but not answering.
    // Any thread.
    bool answering() const { return _answered.load(); }
    nlohmann::json state() const;

private:
    using Clock = std::chrono::steady_clock;
    // Fields other than `conn` are used under the request lock only.
    struct Channel {
        TcpConnection conn;
        std::string inbox;             // received bytes not yet taken as lines
        std::size_t scanned = 0;       // bytes of `inbox` known to hold no line feed
        std::size_t owed_replies = 0;  // lines still due to requests that timed out
        bool reopen = false;           // ended, or the owed count in doubt: open anew before the next request
        bool dead = false;             // the phone broke the framing: no request goes out on it again
    };
    // One connect in progress, so that close on another thread can end it
    // wherever it waits. `aborted` and `channel` are guarded by _sock_lock.
    struct Attempt {
        StopEvent stop;                    // ends the TCP connect
        bool aborted = false;              // set by close; the channel must not be stored
        std::shared_ptr<Channel> channel;  // once the TCP connection is made: shut down by close
    };
    struct LineResult {
        bool ok = false;
        bool timed_out = false;
        bool too_long = false;
        std::string text;
        std::string message;
    };

    // One line, waiting at most until `deadline`.
    LineResult _readline(Channel& ch, Clock::time_point deadline) const;
    // A complete line already in the inbox, if any; no waiting.
    std::optional<LineResult> _take_buffered_line(Channel& ch) const;
    // A new channel to host:video_port+1 that has sent its hello; `attempt`
    // lets close on another thread end it wherever it waits.
    struct Opened {
        std::shared_ptr<Channel> channel;
        std::string message;  // why there is none
    };
    Opened _open_channel(const std::string& host, int video_port, const std::shared_ptr<Attempt>& attempt);
    // Replaces `stale` (the stored channel, to be opened anew) by a new one
    // to the same phone; the caller holds _lock.
    Opened _reopen(const std::shared_ptr<Channel>& stale);
    // Whether the phone ended (or reset) `ch` while no request was out on
    // it; what has arrived before the end goes into the inbox. No waiting.
    bool _ended_while_idle(Channel& ch) const;
    // One request and its reply on `ch`; the caller holds _lock.
    ControlResult _exchange(Channel& ch, std::string_view name, const nlohmann::ordered_json& args);
    std::atomic<bool> _answered{false};
    // Empties _sock and ends the connect in progress, both woken if they
    // wait; `next` becomes the connect in progress (a newer connect
    // replaces an older one the same way close does).
    void _take_down(std::shared_ptr<Attempt> next) noexcept;
    bool _aborted(const Attempt& attempt) const;

    const ControlOptions _options;
    std::mutex _lock;                     // one request and its reply
    mutable std::mutex _sock_lock;        // guards _sock, _attempt and its members; held briefly
    std::shared_ptr<Channel> _sock;       // empty: not connected
    std::shared_ptr<Attempt> _attempt;    // the connect in progress, if any (_sock_lock)
    std::shared_ptr<Attempt> _reopening;  // the re-open in progress, if any (_sock_lock)
    std::string _host;                    // where the stored channel leads (_sock_lock)
    int _video_port = 0;
    mutable std::mutex _state_lock;  // guards _state
    nlohmann::json _state = nlohmann::json::object();
};

}  // namespace qv
