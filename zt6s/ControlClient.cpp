#include "zt6s/ControlClient.h"

#include "zt6s/ControlProtocol.h"

namespace qv {

ControlClient::ControlClient(ControlOptions options) : _options(options) {}

ControlClient::~ControlClient() { close(); }

ControlClient::LineResult ControlClient::_readline(TcpConnection& conn) const {
    std::string raw;
    for (;;) {
        std::uint8_t byte;
        const RecvResult r = conn.recv_some({&byte, 1});
        switch (r.status) {
            case RecvStatus::data:
                break;
            case RecvStatus::closed:
                return {false, false, false, {}, CONTROL_CLOSED_TEXT};
            case RecvStatus::timed_out:
                return {false, true, false, {}, r.message};
            case RecvStatus::stopped:
            case RecvStatus::error:
                return {false, false, false, {}, r.message};
        }
        if (byte == '\n') return {true, false, false, clean_line(raw), {}};
        if (raw.size() >= _options.max_line_bytes) return {false, false, true, {}, LINE_TOO_LONG_TEXT};
        raw += static_cast<char>(byte);
    }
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
    const auto failed = [&](const std::string& message) {
        return NetResult::failure(_aborted(*attempt) ? CONTROL_CLOSED_TEXT : message);
    };

    if (video_port < 0 || video_port >= 65535)
        return NetResult::failure("port out of range: " +
                                  std::to_string(static_cast<long long>(video_port) + 1));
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
        if (attempt->aborted) return NetResult::failure(CONTROL_CLOSED_TEXT);
        attempt->channel = channel;
    }

    const LineResult hello = _readline(channel->conn);
    if (!hello.ok) return failed(hello.message);
    if (!std::string_view(hello.text).starts_with(CONTROL_HELLO_PREFIX))
        return failed(bad_hello_text(hello.text));  // `channel` closes when this call returns

    {
        std::lock_guard lk(_sock_lock);
        if (attempt->aborted) return NetResult::failure(CONTROL_CLOSED_TEXT);
        _sock = channel;
    }
    // On the channel just made, not on whatever _sock holds by now: a close
    // meanwhile must make this request fail, not answer "not connected".
    ControlResult st;
    {
        std::lock_guard request(_lock);
        st = _exchange(*channel, "state", nlohmann::ordered_json::object());
    }
    if (_aborted(*attempt)) return NetResult::failure(CONTROL_CLOSED_TEXT);
    if (!st.ok) return NetResult::failure(st.message);
    return NetResult::success();
}

ControlResult ControlClient::cmd(std::string_view name, const nlohmann::ordered_json& args) {
    std::lock_guard request(_lock);
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard lk(_sock_lock);
        ch = _sock;
    }
    if (!ch) return {true, {}, {{"ok", false}, {"error", "not connected"}}};
    return _exchange(*ch, name, args);
}

ControlResult ControlClient::_exchange(Channel& ch, std::string_view name,
                                       const nlohmann::ordered_json& args) {
    const std::string line = write_request_line(name, args);
    const NetResult sent =
        ch.conn.send_all({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    if (!sent.ok) {
        ch.conn.shutdown();
        return {false, sent.message, {}};
    }

    for (;;) {
        const LineResult got = _readline(ch.conn);
        if (!got.ok) {
            if (got.timed_out) ++ch.owed_replies;  // this request's reply is now owed too
            if (got.too_long) ch.conn.shutdown();
            return {false, got.message, {}};
        }
        if (ch.owed_replies > 0) {
            --ch.owed_replies;  // a reply to a request that already gave up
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
    std::shared_ptr<Attempt> old;
    std::shared_ptr<Channel> half_made;
    {
        std::lock_guard lk(_sock_lock);
        ch = std::move(_sock);
        _sock.reset();
        old = std::move(_attempt);
        _attempt = std::move(next);
        if (old) {
            old->aborted = true;
            half_made = old->channel;
        }
    }
    // Wakes whatever waits on another thread: a request (it still holds
    // the channel, so the socket is released when it returns), a TCP
    // connect (through its stop event) or a hello read.
    if (old) old->stop.set();
    if (half_made) half_made->conn.shutdown();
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
