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
    close();
    if (video_port < 0 || video_port >= 65535)
        return NetResult::failure("port out of range: " +
                                  std::to_string(static_cast<long long>(video_port) + 1));
    auto opened = TcpConnection::connect(host, video_port + 1, _options.connect_timeout);
    if (!opened.ok) return NetResult::failure(opened.message);
    auto channel = std::make_shared<Channel>();
    channel->conn = std::move(opened.connection);
    if (auto r = channel->conn.set_no_delay(true); !r.ok) return r;
    channel->conn.set_read_timeout(_options.io_timeout);
    channel->conn.set_write_timeout(_options.io_timeout);

    const LineResult hello = _readline(channel->conn);
    if (!hello.ok) return NetResult::failure(hello.message);
    if (!std::string_view(hello.text).starts_with(CONTROL_HELLO_PREFIX))
        return NetResult::failure(bad_hello_text(hello.text));  // `channel` closes here

    {
        std::lock_guard lk(_sock_lock);
        _sock = std::move(channel);
    }
    const ControlResult st = cmd("state");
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

    const std::string line = write_request_line(name, args);
    const NetResult sent =
        ch->conn.send_all({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    if (!sent.ok) {
        ch->conn.shutdown();
        return {false, sent.message, {}};
    }

    for (;;) {
        const LineResult got = _readline(ch->conn);
        if (!got.ok) {
            if (got.timed_out) ++ch->owed_replies;  // this request's reply is now owed too
            if (got.too_long) ch->conn.shutdown();
            return {false, got.message, {}};
        }
        if (ch->owed_replies > 0) {
            --ch->owed_replies;  // a reply to a request that already gave up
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

void ControlClient::close() noexcept {
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard lk(_sock_lock);
        ch = std::move(_sock);
        _sock.reset();
    }
    // Wakes a request waiting on another thread; that request still holds
    // the channel, so the socket is released when it returns.
    if (ch) ch->conn.shutdown();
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
