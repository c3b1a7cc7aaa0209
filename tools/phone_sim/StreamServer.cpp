#include "tools/phone_sim/StreamServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <vector>

namespace qv::sim {

MediaPacket make_media_packet(std::uint8_t type, std::uint32_t pts_ms, ByteView payload) {
    return MediaPacket{type, std::make_shared<const Bytes>(make_packet(type, pts_ms, payload))};
}

namespace {

bool is_video(std::uint8_t type) { return type == TYPE_CONFIG || type == TYPE_P || type == TYPE_IDR; }

// Blocks until the peer closes or the socket is shut down, reading and
// discarding whatever arrives.
void hold_until_closed(int fd) {
    char buf[512];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

}  // namespace

// One stream client: its socket, its bounded queue and its sender thread.
class StreamServer::Session {
public:
    Session(StreamServer& server, UniqueFd fd, std::uint64_t id, std::string peer)
        : _server(server), _fd(std::move(fd)), _id(id), _peer(std::move(peer)) {
        if (_server._settings.audio_config_packet) {
            _queue.push_back(MediaPacket{
                TYPE_AUDIO_CFG, std::make_shared<const Bytes>(*_server._settings.audio_config_packet)});
        }
        _wants_video = !_server._settings.faults.stop_sending;
    }

    // The acceptor, under the server's lock together with joining the
    // session list, so the video thread sees the demand and the client in
    // the same step and one IDR serves it.
    void begin_waiting_for_idr() {
        std::lock_guard lk(_m);
        if (_wants_video) _set_awaiting(true);
    }

    std::thread thread;

    bool wants_video() const { return _wants_video; }
    // The acceptor thread; the socket stays open until the session is reaped.
    bool peer_gone() const { return peer_closed(_fd.get()); }
    bool done() const { return _done.load(); }

    // Publishing threads.
    void offer(const MediaPacket& p) {
        std::lock_guard lk(_m);
        if (_killed || !_wants_video) return;
        if (_queue.size() >= QUEUE_LIMIT) {
            _server._dropped += _queue.size();
            _queue.clear();
            _set_awaiting(true);
        }
        if (is_video(p.type) && _awaiting_config) {
            if (p.type != TYPE_CONFIG) {
                ++_server._skipped;
                return;
            }
            _set_awaiting(false);
        }
        _queue.push_back(p);
        _cv.notify_one();
    }

    // Any thread: ends the session soon (wakes a blocked send or wait).
    void kill() {
        {
            std::lock_guard lk(_m);
            _killed = true;
        }
        _cv.notify_all();
        shutdown_both(_fd.get());
    }

    void run() {
        const StreamFaults& faults = _server._settings.faults;
        set_no_delay(_fd.get());
        StreamHandshake hs = _server._settings.handshake;
        if (faults.bad_magic) hs.magic = {'N', 'O', 'P', 'E'};
        const auto hs_bytes = encode_handshake(hs);
        std::uint64_t sent = 0;
        const char* why = "client closed";
        if (!send_all(_fd.get(), hs_bytes.data(), hs_bytes.size())) {
            why = "handshake not sent";
        } else if (faults.stop_sending) {
            hold_until_closed(_fd.get());
        } else if (faults.flood_keyframes || faults.flood_audio > 0) {
            why = _flood(faults, sent);
        } else {
            const bool faulty = faults.close_mid_payload || faults.oversized_packet;
            for (;;) {
                MediaPacket p;
                {
                    std::unique_lock lk(_m);
                    _cv.wait_for(lk, std::chrono::milliseconds(200),
                                 [&] { return _killed || !_queue.empty(); });
                    if (_killed) {
                        why = "closed by the simulator";
                        break;
                    }
                    if (_queue.empty()) {
                        lk.unlock();
                        if (peer_closed(_fd.get())) break;
                        continue;
                    }
                    p = std::move(_queue.front());
                    _queue.pop_front();
                }
                const Bytes& wire = *p.wire;
                if (faulty && sent >= static_cast<std::uint64_t>(faults.fault_after)) {
                    const std::size_t payload = wire.size() - PACKET_HEADER_SIZE;
                    if (faults.close_mid_payload && payload >= 2) {
                        send_all(_fd.get(), wire.data(), PACKET_HEADER_SIZE + payload / 2);
                        why = "closed in the middle of a payload (fault)";
                        break;
                    }
                    if (faults.oversized_packet) {
                        auto header = decode_packet_header(wire).value_or(PacketHeader{});
                        header.size = faults.oversized_size;
                        const auto bytes = encode_packet_header(header);
                        send_all(_fd.get(), bytes.data(), bytes.size());
                        hold_until_closed(_fd.get());
                        why = "oversized packet announced (fault)";
                        break;
                    }
                }
                if (!send_all(_fd.get(), wire.data(), wire.size())) break;
                ++sent;
                ++_server._sent;
                if (p.type >= 1 && p.type <= 3) _server._video_bytes_sent += wire.size() - PACKET_HEADER_SIZE;
                if (p.type == 2 || p.type == 3) ++_server._pictures_sent;
            }
        }
        // The peer sees the end at once; the descriptor itself is closed when
        // the session is reaped, so no other thread can hit a reused number.
        shutdown_both(_fd.get());
        _server._log.info("stream client #" + std::to_string(_id) + " " + _peer + " ended after " +
                          std::to_string(sent) + " packets: " + why);
        {
            std::lock_guard lk(_m);
            _killed = true;
            _queue.clear();
            _set_awaiting(false);
        }
        if (_wants_video) --_server._video_clients;
        --_server._clients;
        _done = true;
    }

private:
    // The next queued packet, waiting for one; empty once killed.
    std::optional<MediaPacket> _next_packet() {
        std::unique_lock lk(_m);
        _cv.wait(lk, [&] { return _killed || !_queue.empty(); });
        if (_killed) return std::nullopt;
        MediaPacket p = std::move(_queue.front());
        _queue.pop_front();
        return p;
    }

    const char* _flood(const StreamFaults& faults, std::uint64_t& sent) {
        Bytes repeated;
        if (faults.flood_audio > 0) {
            if (_server._settings.audio_config_packet) {
                auto cfg = _next_packet();  // queued first, at construction
                if (!cfg || !send_all(_fd.get(), cfg->wire->data(), cfg->wire->size()))
                    return "client closed";
                ++sent;
            }
            repeated = make_packet(TYPE_AUDIO_PCM, 0, Bytes(faults.flood_audio, 0));
        } else {
            // What the encoder sends first: the parameter sets, then the IDR.
            for (;;) {
                auto p = _next_packet();
                if (!p) return "closed by the simulator";
                const Bytes& wire = *p->wire;
                if (p->type == TYPE_IDR) {
                    const ByteView unit(wire.data() + PACKET_HEADER_SIZE, wire.size() - PACKET_HEADER_SIZE);
                    repeated = make_packet(TYPE_IDR, 0, padded_with_filler(unit, faults.flood_size));
                    break;
                }
                if (!send_all(_fd.get(), wire.data(), wire.size())) return "client closed";
                ++sent;
            }
        }
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        std::uint64_t bytes = 0;
        for (;;) {
            if (!send_all(_fd.get(), repeated.data(), repeated.size())) return "flood ended by the client";
            ++sent;
            ++_server._sent;
            bytes += repeated.size();
            if (faults.flood_rate <= 0) {
                std::lock_guard lk(_m);
                if (_killed) return "closed by the simulator";
                _queue.clear();  // what the encoder goes on publishing is not sent
                continue;
            }
            const auto due =
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                            static_cast<double>(bytes) / static_cast<double>(faults.flood_rate)));
            std::unique_lock lk(_m);
            _queue.clear();
            if (_cv.wait_until(lk, due, [&] { return _killed; })) return "closed by the simulator";
        }
    }

    // Under _m.
    void _set_awaiting(bool on) {
        if (on == _awaiting_config) return;
        _awaiting_config = on;
        _server._awaiting_idr += on ? 1 : -1;
    }

    StreamServer& _server;
    UniqueFd _fd;
    std::uint64_t _id;
    std::string _peer;
    bool _wants_video = true;

    std::mutex _m;  // guards the fields below
    std::condition_variable _cv;
    std::deque<MediaPacket> _queue;
    bool _awaiting_config = false;
    bool _killed = false;
    std::atomic<bool> _done{false};
};

StreamServer::StreamServer(StreamServerSettings settings, UniqueFd listener, SimLog& log)
    : _settings(std::move(settings)), _listener(std::move(listener)), _log(log) {}

StreamServer::~StreamServer() { stop(); }

void StreamServer::start() {
    _acceptor = std::thread([this] { _accept_loop(); });
}

void StreamServer::stop() {
    if (_stopping.exchange(true)) {
        if (_acceptor.joinable()) _acceptor.join();
        return;
    }
    shutdown_both(_listener.get());
    if (_acceptor.joinable()) _acceptor.join();
    _reap(true);
}

StreamServer::Stats StreamServer::stats() const {
    return Stats{_accepted.load(), _sent.load(),          _dropped.load(),
                 _skipped.load(),  _pictures_sent.load(), _video_bytes_sent.load()};
}

void StreamServer::publish(const MediaPacket& packet) {
    std::vector<std::shared_ptr<Session>> live;
    {
        std::lock_guard lk(_m);
        live.reserve(_sessions.size());
        for (const auto& s : _sessions) {
            if (!s->done()) live.push_back(s);
        }
    }
    for (const auto& s : live) s->offer(packet);
}

void StreamServer::_reap(bool all) {
    std::list<std::shared_ptr<Session>> finished;
    {
        std::lock_guard lk(_m);
        for (auto it = _sessions.begin(); it != _sessions.end();) {
            if (all) (*it)->kill();
            if (all || (*it)->done()) {
                finished.push_back(*it);
                it = _sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& s : finished) {
        if (s->thread.joinable()) s->thread.join();
    }
}

bool StreamServer::_over_limit_with_none_gone() {
    std::lock_guard lk(_m);
    int live = 0;
    for (const auto& s : _sessions) {
        if (s->done()) continue;
        if (s->peer_gone()) return false;
        ++live;
    }
    return live >= _settings.max_clients;
}

void StreamServer::_accept_loop() {
    while (!_stopping.load()) {
        AcceptResult accepted = accept_tcp(_listener.get());
        UniqueFd fd = std::move(accepted.fd);
        if (!fd.valid()) {
            if (_stopping.load()) break;
            _log.info("stream accept failed: " + errno_text(accepted.err));
            // Out of descriptors or similar: give the system a moment rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        _reap(false);
        const std::uint64_t id = _next_id++;
        auto session = std::make_shared<Session>(*this, std::move(fd), id, accepted.peer);
        // Over the limit with no client seen to have hung up: one that hung
        // up just before this one connected may not show it yet on a busy
        // machine, and the oldest, live one would go in its place. A few
        // moments for it first; a real eviction waits 20 ms at most.
        for (int look = 0; look < 4 && _over_limit_with_none_gone(); ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            std::lock_guard lk(_m);
            // Clients that have hung up (a probe that read four bytes, a
            // receiver that reconnected) but whose sender has not noticed yet
            // are let go of first; only the clients still there count
            // against the limit, and over it the oldest of them goes. One
            // look at each session decides both, so a session that ends
            // between a count and a choice cannot make the oldest, live
            // client go in its place.
            std::vector<Session*> still_there;
            for (const auto& s : _sessions) {
                if (s->done()) continue;
                if (s->peer_gone()) {
                    s->kill();
                } else {
                    still_there.push_back(s.get());
                }
            }
            const auto limit = static_cast<std::size_t>(_settings.max_clients);
            for (std::size_t i = 0; i + limit <= still_there.size(); ++i) still_there[i]->kill();
            ++_clients;
            if (session->wants_video()) ++_video_clients;
            session->begin_waiting_for_idr();
            _sessions.push_back(session);
        }
        ++_accepted;
        _log.info("stream client #" + std::to_string(id) + " " + accepted.peer + " connected");
        session->thread = std::thread([session] { session->run(); });
    }
}

}  // namespace qv::sim
