#pragma once
// The control channel of the simulated phone: accepts connections on the
// control port, sends the hello line, then answers each request line with
// one reply line from the shared ControlState, in order. Every request is
// logged (standard error and the optional request file) before its reply
// is sent, so a test that has the reply can already read the log entry.
//
// With a stall set, a connection replies to its first N requests only; the
// later ones are read and logged but neither answered nor carried out.
// With a hold set, a connection reads the requests of its first seconds
// after the hello without answering, then carries them out and answers
// them in order (each logged then, marked held), and later ones at once; a
// request still held when the connection ends is logged unanswered.
//
// Threads: `start` and `stop` by the owner; `request_count` by any thread.
// The acceptor and one thread per connection run inside; the state is
// guarded by this object's lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/StopEvent.h"
#include "tools/phone_sim/ControlState.h"
#include "tools/phone_sim/SimLog.h"
#include "tools/phone_sim/Socket.h"

namespace qv::sim {

struct ControlServerSettings {
    std::string hello;                                  // the whole hello line, line feed included
    std::optional<int> stall_after;                     // replies per connection before the stall
    std::chrono::steady_clock::duration hold_for{};     // requests held after the hello; zero: none
    std::chrono::steady_clock::duration reply_delay{};  // before each reply is sent
    bool close_before_hello = false;
    int max_connections = 16;  // a further one replaces the oldest
    std::size_t max_line_bytes = 1 << 20;
    // Hostile phones (see SimOptions): bytes trickled one at a time, one
    // request of each connection never answered, replies padded, nested
    // deep or delayed.
    std::chrono::milliseconds trickle{0};
    int drop_reply = 0;  // 1-based request number per connection; 0: none
    std::size_t pad_replies = 0;
    int deep_levels = 0;
    bool deep_objects = true;
};

class ControlServer {
public:
    // on_keyframe: called on a connection thread for each answered
    // "request_keyframe"; it must only set a flag.
    ControlServer(ControlServerSettings settings, ControlState state, UniqueFd listener, SimLog& log,
                  std::function<void()> on_keyframe);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    void start();
    void stop();

    std::uint64_t request_count() const { return _seq.load(); }
    // Changes the state as the phone itself would, under the state's lock.
    // Any thread.
    void change_state(const std::function<void(ControlState&)>& change);

private:
    struct Connection {
        UniqueFd fd;
        std::uint64_t id = 0;
        int requests = 0;  // read on this connection so far (its own thread)
        std::string peer;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    enum class Handling {
        at_once,       // read after any hold
        after_hold,    // held, now answered
        dropped_held,  // held, and its connection ended first: logged, never carried out
    };

    void _accept_loop();
    void _serve(Connection& c);
    // Carries one request line out (unless a stall or `how` says not),
    // logs it and sends its reply; false once the reply cannot be sent.
    bool _handle(Connection& c, const std::string& line, Handling how, int& replied);
    void _reap(bool all);
    // Sends the text as the settings say (trickled or at once); false once
    // it cannot be sent or the server stops.
    bool _send_text(int fd, const std::string& text);

    ControlServerSettings _settings;
    StopEvent _stop_waits;  // ends the pauses of a trickle or a delay
    std::mutex _state_m;    // guards _state
    ControlState _state;
    UniqueFd _listener;
    SimLog& _log;
    std::function<void()> _on_keyframe;
    std::chrono::steady_clock::time_point _t0 = std::chrono::steady_clock::now();

    std::atomic<bool> _stopping{false};
    std::thread _acceptor;
    std::mutex _m;  // guards _connections
    std::list<std::unique_ptr<Connection>> _connections;
    std::atomic<std::uint64_t> _seq{0};
    std::atomic<std::uint64_t> _next_id{1};
};

}  // namespace qv::sim
