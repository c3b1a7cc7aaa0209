/*
 * Runs a line-based JSON control channel over TCP, with one thread that accepts and one more per
 * connection. A connection thread sends the hello, splits what it receives into lines and passes
 * them to `_handle`, which gets the outcome from the shared ControlState, logs it and sends the
 * reply. The configured faults, such as holds, stalls and trickled replies, act along that path.
 * Connections stay in `_connections` until `_reap` joins their threads, at a later accept or in
 * `stop`.
 */
#include "tools/phone_sim/ControlServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "tools/phone_sim/LineAssembler.h"
#include "tools/phone_sim/SimWire.h"

namespace qv::sim {
namespace {

std::string shorten(std::string_view s, std::size_t n = 240) {
    if (s.size() <= n) return std::string(s);
    return std::string(s.substr(0, n)) + "...";
}

// Invalid UTF-8 from a client is replaced here; the library's default handler would throw on the
// connection thread.
std::string dump(const ordered_json& j) {
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

ControlServer::ControlServer(ControlServerSettings settings, ControlState state, UniqueFd listener,
                             SimLog& log, std::function<void()> on_keyframe)
    : _settings(std::move(settings)),
      _state(std::move(state)),
      _listener(std::move(listener)),
      _log(log),
      _on_keyframe(std::move(on_keyframe)) {}

ControlServer::~ControlServer() { stop(); }

void ControlServer::start() {
    _acceptor = std::thread([this] { _accept_loop(); });
}

// The order matters: ending the pauses and shutting the listener down wakes waiting threads, and
// the acceptor is joined before the last `_reap`, so no connection can enter the list after it.
void ControlServer::stop() {
    _stop_waits.set();
    if (!_stopping.exchange(true)) shutdown_both(_listener.get());
    if (_acceptor.joinable()) _acceptor.join();
    _reap(true);
}

// Collects finished connections, or with `all` every one, after shutting its socket down so that a
// blocked `recv` returns. Entries move to a local list first, so `_m` is not held during the
// joins.
void ControlServer::_reap(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lk(_m);
        for (auto it = _connections.begin(); it != _connections.end();) {
            if (all) shutdown_both((*it)->fd.get());
            if (all || (*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = _connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) {
        if (c->thread.joinable()) c->thread.join();
    }
}

void ControlServer::_accept_loop() {
    while (!_stopping.load()) {
        AcceptResult accepted = accept_tcp(_listener.get());
        UniqueFd fd = std::move(accepted.fd);
        if (!fd.valid()) {
            if (_stopping.load()) break;
            _log.info("control accept failed: " + errno_text(accepted.err));
            // Out of descriptors or similar: give the system a moment rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        _reap(false);
        auto conn = std::make_unique<Connection>();
        conn->fd = std::move(fd);
        conn->id = _next_id++;
        conn->peer = accepted.peer;
        // Stays valid after `conn` moves into the list, because the move hands over the pointer
        // and leaves the object in place.
        Connection& c = *conn;
        {
            std::lock_guard lk(_m);
            int live = 0;
            for (const auto& x : _connections) live += x->done.load() ? 0 : 1;
            // The list is in order of arrival, so the oldest live connections go first. With a
            // limit of 16 and 16 live, one is shut down, `live` falls to 15 and the loop ends.
            for (auto it = _connections.begin();
                 live >= _settings.max_connections && it != _connections.end(); ++it) {
                if (!(*it)->done.load()) {
                    shutdown_both((*it)->fd.get());
                    --live;
                }
            }
            _connections.push_back(std::move(conn));
        }
        _log.info("control client #" + std::to_string(c.id) + " " + c.peer + " connected");
        c.thread = std::thread([this, &c] { _serve(c); });
    }
}

// `change` runs with `_state_m` held, so calling change_state again from inside it would deadlock.
void ControlServer::change_state(const std::function<void(ControlState&)>& change) {
    std::lock_guard lk(_state_m);
    change(_state);
}

bool ControlServer::_send_text(int fd, const std::string& text) {
    if (_settings.trickle.count() <= 0) return send_all(fd, text);
    for (char ch : text) {
        if (!send_all(fd, std::string(1, ch))) return false;
        if (_stop_waits.wait_for(_settings.trickle)) return false;
    }
    return true;
}

bool ControlServer::_handle(Connection& c, const std::string& line, Handling how, int& replied) {
    const int fd = c.fd.get();
    const std::uint64_t seq = ++_seq;
    if (how != Handling::dropped_held) ++c.requests;
    // Request numbers start at 1 on each connection. With drop_reply = 2 the second request is
    // logged but neither carried out nor answered, while the third is handled as usual.
    const bool dropped = _settings.drop_reply > 0 && c.requests == _settings.drop_reply;
    // `replied` counts replies sent, not requests read: with stall_after = 2, every request after
    // the second reply goes unanswered.
    const bool answered = how != Handling::dropped_held && !dropped &&
                          !(_settings.stall_after && replied >= *_settings.stall_after);
    ControlOutcome out;
    if (answered) {
        // The lock covers the state change alone. Delays and sending happen outside it, so a slow
        // client does not hold up the others.
        std::lock_guard lk(_state_m);
        out = _state.handle_line(line);
    }
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded()) request = nullptr;
    // An unanswered line was not given to ControlState, so its command name for the log comes from
    // the parsed request.
    if (!answered && request.is_object() && request.contains("cmd") && request["cmd"].is_string()) {
        out.cmd = request["cmd"].get<std::string>();
    }
    const bool held = how != Handling::at_once;
    ordered_json entry = ordered_json::object();
    entry["seq"] = seq;
    entry["t"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - _t0).count();
    entry["conn"] = c.id;
    entry["cmd"] = out.cmd.empty() ? ordered_json(nullptr) : ordered_json(out.cmd);
    entry["line"] = line;
    entry["request"] = request;
    entry["held"] = held;
    entry["replied"] = answered;
    entry["reply"] = answered ? out.reply : ordered_json(nullptr);
    std::string outcome;
    if (answered) {
        outcome = shorten(dump(out.reply));
    } else if (how == Handling::dropped_held) {
        outcome = "(held, connection ended before the stall did)";
    } else {
        outcome = "(stalled, no reply)";
    }
    _log.request("control #" + std::to_string(seq) + " (client #" + std::to_string(c.id) +
                     "): " + shorten(line) + (held && answered ? " (held)" : "") + " -> " + outcome,
                 dump(entry));
    if (!answered) return true;
    if (out.request_keyframe) _on_keyframe();
    std::string reply = ControlState::reply_line(out.reply);
    if (_settings.deep_levels > 0)
        reply = with_deep_member(reply, _settings.deep_levels, _settings.deep_objects);
    if (_settings.pad_replies > 0) reply = padded_line(reply, _settings.pad_replies);
    if (_settings.reply_delay > std::chrono::steady_clock::duration::zero() &&
        _stop_waits.wait_for(_settings.reply_delay)) {
        return false;
    }
    if (!_send_text(fd, reply)) return false;
    ++replied;
    return true;
}

void ControlServer::_serve(Connection& c) {
    using Clock = std::chrono::steady_clock;
    const int fd = c.fd.get();
    set_no_delay(fd);
    LineAssembler lines(_settings.max_line_bytes);
    int replied = 0;
    const char* why = "client closed";
    if (_settings.close_before_hello) {
        why = "closed before the hello (fault)";
    } else if (!_send_text(fd, _settings.hello)) {
        why = "hello not sent";
    } else {
        // A hanging phone: requests read before this moment wait in `held`
        // and are answered in order once it has passed, ahead of any later one.
        const auto hold_until = Clock::now() + _settings.hold_for;
        bool holding = _settings.hold_for > Clock::duration::zero();
        std::deque<std::string> held;
        char buf[16384];
        bool open = true;
        while (open) {
            if (holding) {
                const auto left = hold_until - Clock::now();
                if (left <= Clock::duration::zero()) {
                    holding = false;
                    _log.info("control client #" + std::to_string(c.id) + ": stall over, answering " +
                              std::to_string(held.size()) + " held requests");
                    // A request whose reply fails is popped too, since the loop's step runs before
                    // `open` is tested again. The loop at the end therefore logs just the requests
                    // not yet tried.
                    for (; open && !held.empty(); held.pop_front())
                        open = _handle(c, held.front(), Handling::after_hold, replied);
                    continue;
                }
                // Rounded up, so the wake-up never comes before the moment;
                // a second at most per wait, so any hold fits poll's int.
                const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                pollfd p{fd, POLLIN, 0};
                const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(wait_ms, 1000)));
                if (rc <= 0) continue;  // the moment came (or EINTR): look at the clock again
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            lines.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            // One read can bring several lines or part of one. Lines read during a hold are queued
            // even if its end passes meanwhile; the next round answers them before reading more.
            while (auto line = lines.next_line()) {
                if (holding) {
                    held.push_back(std::move(*line));
                } else if (!_handle(c, *line, Handling::at_once, replied)) {
                    open = false;
                    break;
                }
            }
            // Checked after the complete lines were taken, so those are still handled. This error
            // reply bypasses `_handle` and gets no request number.
            if (lines.overflowed()) {
                ordered_json reply = ordered_json::object();
                reply["ok"] = false;
                reply["error"] = "request line too long";
                send_all(fd, ControlState::reply_line(reply));
                why = "request line too long";
                break;
            }
        }
        for (const std::string& line : held) _handle(c, line, Handling::dropped_held, replied);
    }
    // The peer sees the end at once; the descriptor is closed when reaped.
    shutdown_both(fd);
    _log.info("control client #" + std::to_string(c.id) + " " + c.peer + " ended: " + why);
    // Set last, because `_reap` may join this thread from then on and should have next to nothing
    // to wait for.
    c.done = true;
}

}  // namespace qv::sim
