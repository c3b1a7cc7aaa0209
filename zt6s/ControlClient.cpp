#include "zt6s/ControlClient.h"

#include <algorithm>

#include "zt6s/ControlProtocol.h"

namespace qv {

ControlClient::ControlClient(ControlOptions options) : _options(options) {}

ControlClient::~ControlClient() { close(); }

std::optional<ControlClient::LineResult> ControlClient::_take_buffered_line(Channel& ch) const {
    const std::size_t nl = ch.inbox.find('\n', ch.scanned);
    if (nl == std::string::npos) {
        ch.scanned = ch.inbox.size();
        if (ch.inbox.size() > _options.max_line_bytes)
            return LineResult{false, false, true, {}, LINE_TOO_LONG_TEXT};
        return std::nullopt;
    }
    if (nl > _options.max_line_bytes) return LineResult{false, false, true, {}, LINE_TOO_LONG_TEXT};
    LineResult line{true, false, false, clean_line(std::string_view(ch.inbox).substr(0, nl)), {}};
    ch.inbox.erase(0, nl + 1);
    ch.scanned = 0;
    return line;
}

ControlClient::LineResult ControlClient::_readline(Channel& ch, Clock::time_point deadline) const {
    std::uint8_t chunk[READ_CHUNK_BYTES];
    for (;;) {
        if (auto line = _take_buffered_line(ch)) return std::move(*line);
        // The wait left of this line's one deadline: every byte that
        // trickles in shortens it, none restarts it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return {false, true, false, {}, TIMED_OUT_TEXT};
        ch.conn.set_read_timeout(left);
        // Never more than one byte past the longest line, so an endless line
        // is refused as soon as it is too long.
        const std::size_t room =
            _options.max_line_bytes + 1 - std::min(ch.inbox.size(), _options.max_line_bytes);
        const RecvResult r = ch.conn.recv_some({chunk, std::min(room, sizeof chunk)});
        switch (r.status) {
            case RecvStatus::data:
                ch.inbox.append(reinterpret_cast<const char*>(chunk), r.size);
                break;
            case RecvStatus::closed:
                return {false, false, false, {}, CONTROL_CLOSED_TEXT};
            case RecvStatus::timed_out:
                return {false, true, false, {}, r.message};
            case RecvStatus::stopped:
            case RecvStatus::error:
                return {false, false, false, {}, r.message};
        }
    }
}

ControlClient::Opened ControlClient::_open_channel(const std::string& host, int video_port,
                                                   const std::shared_ptr<Attempt>& attempt) {
    const auto failed = [&](const std::string& message) {
        return Opened{nullptr, _aborted(*attempt) ? CONTROL_CLOSED_TEXT : message};
    };
    if (video_port < 0 || video_port >= 65535)
        return {nullptr, "port out of range: " + std::to_string(static_cast<long long>(video_port) + 1)};
    auto opened = TcpConnection::connect(host, video_port + 1, _options.connect_timeout, &attempt->stop);
    if (!opened.ok) return failed(opened.message);
    auto channel = std::make_shared<Channel>();
    channel->conn = std::move(opened.connection);
    if (auto r = channel->conn.set_no_delay(true); !r.ok) return failed(r.message);
    channel->conn.set_read_timeout(_options.io_timeout);
    channel->conn.set_write_timeout(_options.io_timeout);
    {
        // From here a close shuts this connection down, which wakes the hello read.
        std::lock_guard lk(_sock_lock);
        if (attempt->aborted) return {nullptr, CONTROL_CLOSED_TEXT};
        attempt->channel = channel;
    }
    const LineResult hello = _readline(*channel, Clock::now() + _options.io_timeout);
    if (!hello.ok) return failed(hello.message);
    if (!std::string_view(hello.text).starts_with(CONTROL_HELLO_PREFIX))
        return failed(bad_hello_text(hello.text));  // `channel` closes when this call returns
    return {std::move(channel), {}};
}

NetResult ControlClient::connect(const std::string& host, int video_port) {
    auto attempt = std::make_shared<Attempt>();
    _take_down(attempt);
    // However this connect ends, it is no longer the one a close must reach.
    struct Leave {
        ControlClient& client;
        const std::shared_ptr<Attempt>& attempt;
        ~Leave() {
            std::lock_guard lk(client._sock_lock);
            if (client._attempt == attempt) client._attempt.reset();
        }
    } leave{*this, attempt};

    Opened opened = _open_channel(host, video_port, attempt);
    if (!opened.channel) return NetResult::failure(opened.message);
    const std::shared_ptr<Channel> channel = std::move(opened.channel);
    {
        std::lock_guard lk(_sock_lock);
        if (attempt->aborted) return NetResult::failure(CONTROL_CLOSED_TEXT);
        _sock = channel;
        _host = host;
        _video_port = video_port;
    }
    // On the channel just made, not on whatever _sock holds by now: a close
    // meanwhile must make this request fail, not answer "not connected".
    ControlResult st;
    {
        std::lock_guard request(_lock);
        st = _exchange(*channel, "state", nlohmann::ordered_json::object());
    }
    _answered = st.ok;
    if (_aborted(*attempt)) return NetResult::failure(CONTROL_CLOSED_TEXT);
    if (!st.ok) return NetResult::failure(st.message);
    return NetResult::success();
}

ControlClient::Opened ControlClient::_reopen(const std::shared_ptr<Channel>& stale) {
    auto attempt = std::make_shared<Attempt>();
    std::string host;
    int video_port = 0;
    {
        std::lock_guard lk(_sock_lock);
        if (_sock != stale) return {nullptr, CONTROL_CLOSED_TEXT};  // closed or replaced meanwhile
        _reopening = attempt;
        host = _host;
        video_port = _video_port;
    }
    struct Leave {
        ControlClient& client;
        const std::shared_ptr<Attempt>& attempt;
        ~Leave() {
            std::lock_guard lk(client._sock_lock);
            if (client._reopening == attempt) client._reopening.reset();
        }
    } leave{*this, attempt};
    // Whatever the old connection still carries belongs to requests that
    // have given up; the phone sees it end.
    stale->conn.shutdown();
    Opened opened = _open_channel(host, video_port, attempt);
    if (!opened.channel) return opened;
    std::lock_guard lk(_sock_lock);
    if (attempt->aborted || _sock != stale) return {nullptr, CONTROL_CLOSED_TEXT};
    _sock = opened.channel;
    return opened;
}

ControlResult ControlClient::cmd(std::string_view name, const nlohmann::ordered_json& args) {
    std::lock_guard request(_lock);
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard lk(_sock_lock);
        ch = _sock;
    }
    if (!ch) return {true, {}, {{"ok", false}, {"error", "not connected"}}};
    if (ch->dead) return {false, CONTROL_CLOSED_TEXT, {}};
    // Nothing was sent on a channel the phone ended meanwhile: sending this
    // request on a new one cannot carry out anything twice.
    if (!ch->reopen && _ended_while_idle(*ch)) ch->reopen = true;
    if (ch->reopen) {
        Opened fresh = _reopen(ch);
        if (!fresh.channel) return {false, fresh.message, {}};
        ch = std::move(fresh.channel);
    }
    ControlResult r = _exchange(*ch, name, args);
    // A phone that said anything at all, "ok" false included, is answering.
    _answered = r.ok;
    return r;
}

bool ControlClient::_ended_while_idle(Channel& ch) const {
    // One look, bounded like any read: late replies in front of the end are
    // kept for the request's own drain, and a phone that sends without end
    // is not read here for ever.
    std::uint8_t chunk[READ_CHUNK_BYTES];
    const std::size_t room = _options.max_line_bytes + 1 - std::min(ch.inbox.size(), _options.max_line_bytes);
    const RecvResult r = ch.conn.recv_available({chunk, std::min(room, sizeof chunk)});
    switch (r.status) {
        case RecvStatus::data:
            ch.inbox.append(reinterpret_cast<const char*>(chunk), r.size);
            return false;
        case RecvStatus::closed:
        case RecvStatus::error:
            return true;
        case RecvStatus::timed_out:
        case RecvStatus::stopped:
            return false;
    }
    return false;
}

ControlResult ControlClient::_exchange(Channel& ch, std::string_view name,
                                       const nlohmann::ordered_json& args) {
    // Lines that came in before this request is sent cannot answer it:
    // late replies settle what is owed, anything else was never asked for.
    while (auto early = _take_buffered_line(ch)) {
        if (!early->ok) break;  // too long: the read below reports it
        if (ch.owed_replies > 0) --ch.owed_replies;
    }

    const std::string line = write_request_line(name, args);
    const NetResult sent =
        ch.conn.send_all({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    if (!sent.ok) {
        ch.conn.shutdown();
        ch.reopen = true;
        return {false, sent.message, {}};
    }

    // One deadline for the whole reply, the late lines before it included.
    const auto deadline = Clock::now() + _options.io_timeout;
    std::size_t discarded = 0;
    Clock::time_point last_discard;
    for (;;) {
        const LineResult got = _readline(ch, deadline);
        if (!got.ok) {
            if (got.timed_out) {
                // A request that took an owed line and then heard nothing
                // for half its wait or more may have taken its own reply for
                // a late one (the owed reply was never sent): the count can
                // no longer be trusted. A phone still catching up sends its
                // late lines on until the time-out; its count stays right.
                if (discarded > 0 && deadline - last_discard >= _options.io_timeout / 2) ch.reopen = true;
                ++ch.owed_replies;  // this request's reply is now owed too
            } else if (got.too_long) {
                ch.conn.shutdown();
                ch.dead = true;
            } else {
                ch.reopen = true;  // the phone ended or reset the connection
            }
            return {false, got.message, {}};
        }
        if (ch.owed_replies > 0) {
            --ch.owed_replies;  // a reply to a request that already gave up
            ++discarded;
            last_discard = Clock::now();
            continue;
        }
        ParsedReply parsed = parse_reply(got.text);
        if (!parsed.ok) return {false, parsed.message, {}};
        const auto ok = parsed.reply.find("ok");
        if (ok != parsed.reply.end() && ok->is_boolean() && ok->get<bool>()) {
            std::lock_guard lk(_state_lock);
            for (const auto& [k, v] : parsed.reply.items())
                if (k != "ok") _state[k] = v;
        }
        return {true, {}, std::move(parsed.reply)};
    }
}

void ControlClient::close() noexcept { _take_down(nullptr); }

void ControlClient::_take_down(std::shared_ptr<Attempt> next) noexcept {
    std::shared_ptr<Channel> ch;
    std::shared_ptr<Attempt> ended[2];
    std::shared_ptr<Channel> half_made[2];
    {
        std::lock_guard lk(_sock_lock);
        ch = std::move(_sock);
        _sock.reset();
        ended[0] = std::move(_attempt);
        _attempt = std::move(next);
        ended[1] = std::move(_reopening);
        _reopening.reset();
        for (int i = 0; i < 2; ++i) {
            if (!ended[i]) continue;
            ended[i]->aborted = true;
            half_made[i] = ended[i]->channel;
        }
    }
    // Wakes whatever waits on another thread: a request (it still holds
    // the channel, so the socket is released when it returns), a TCP
    // connect (through its stop event) or a hello read.
    for (int i = 0; i < 2; ++i) {
        if (ended[i]) ended[i]->stop.set();
        if (half_made[i]) half_made[i]->conn.shutdown();
    }
    if (ch) ch->conn.shutdown();
}

bool ControlClient::_aborted(const Attempt& attempt) const {
    std::lock_guard lk(_sock_lock);
    return attempt.aborted;
}

bool ControlClient::is_connected() const {
    std::lock_guard lk(_sock_lock);
    return _sock != nullptr;
}

nlohmann::json ControlClient::state() const {
    std::lock_guard lk(_state_lock);
    return _state;
}

}  // namespace qv
