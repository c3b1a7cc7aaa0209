#pragma once
// The media stream side of the simulated phone: accepts stream clients,
// sends each the handshake and then the packets that the video and audio
// threads publish. Each client has its own sender thread and queue, so a
// slow client never holds up the encoder or the other clients (a stream
// probe that reads four bytes and hangs up leaves the live client alone).
//
// Per-client queue: at most QUEUE_LIMIT packets. When a packet arrives at
// a full queue the whole queue is dropped (a hole inside a group of
// pictures would spoil every picture to the next IDR), the client skips
// video until the next parameter-set packet, and an IDR is requested.
// Dropped packets are counted in `Stats::packets_dropped`.
//
// A new client also waits for the next parameter-set packet before it
// gets video, so its first video packet is always the parameter sets
// followed by an IDR. While any client waits so, `needs_idr` is true and
// the video thread makes its next picture an IDR; the demand ends as soon
// as that IDR is published, so one joining client costs exactly one IDR.
//
// Threads: `publish` is called by the video and audio threads; `start`
// and `stop` by the owner; `wants_video`, `needs_idr`, `client_count` and
// `stats` by any thread. The acceptor and one sender per client run inside.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/phone_sim/SimLog.h"
#include "tools/phone_sim/SimWire.h"
#include "tools/phone_sim/Socket.h"

namespace qv::sim {

struct MediaPacket {
    std::uint8_t type = 0;
    std::shared_ptr<const Bytes> wire;  // header and payload, as sent
};
MediaPacket make_media_packet(std::uint8_t type, std::uint32_t pts_ms, ByteView payload);

struct StreamFaults {
    bool bad_magic = false;
    bool close_mid_payload = false;
    bool oversized_packet = false;
    std::uint32_t oversized_size = MAX_PACKET_SIZE + 1;
    bool stop_sending = false;
    int fault_after = 5;
    // A flood takes the connection over: after the handshake (and the audio
    // configuration) the same packet again and again, as fast as the client
    // reads or at `flood_rate` bytes per second. For key units, the first
    // parameter sets and IDR the encoder makes, the IDR padded with filler
    // data to `flood_size` bytes when that is larger.
    bool flood_keyframes = false;
    std::size_t flood_audio = 0;  // bytes per flooded PCM chunk; 0: no audio flood
    std::size_t flood_size = 0;
    long long flood_rate = 0;
};

struct StreamServerSettings {
    StreamHandshake handshake;
    std::optional<Bytes> audio_config_packet;  // sent right after the handshake
    StreamFaults faults;
    int max_clients = 8;
};

class StreamServer {
public:
    static constexpr std::size_t QUEUE_LIMIT = 300;

    struct Stats {
        std::uint64_t clients_accepted = 0;
        std::uint64_t packets_sent = 0;
        std::uint64_t packets_dropped = 0;   // thrown out of full queues
        std::uint64_t packets_skipped = 0;   // video a client waiting for an IDR did not get
        std::uint64_t pictures_sent = 0;     // video packets of a picture (types 2 and 3) sent
        std::uint64_t video_bytes_sent = 0;  // payload bytes of the video packets (types 1 to 3) sent
    };

    StreamServer(StreamServerSettings settings, UniqueFd listener, SimLog& log);
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    void start();
    void stop();

    void publish(const MediaPacket& packet);
    // At least one client is waiting for video (encoding can pause otherwise).
    bool wants_video() const { return _video_clients.load() > 0; }
    // A client is waiting for parameter sets and an IDR.
    bool needs_idr() const { return _awaiting_idr.load() > 0; }
    int client_count() const { return _clients.load(); }
    Stats stats() const;

private:
    class Session;

    void _accept_loop();
    // Accept thread: at the client limit, with no live client seen to have hung up.
    bool _over_limit_with_none_gone();
    void _reap(bool all);

    StreamServerSettings _settings;
    UniqueFd _listener;
    SimLog& _log;

    std::atomic<bool> _stopping{false};
    std::thread _acceptor;
    mutable std::mutex _m;  // guards _sessions
    std::list<std::shared_ptr<Session>> _sessions;
    std::atomic<int> _clients{0};
    std::atomic<int> _video_clients{0};
    std::atomic<int> _awaiting_idr{0};  // video clients waiting for parameter sets
    std::atomic<std::uint64_t> _accepted{0};
    std::atomic<std::uint64_t> _sent{0};
    std::atomic<std::uint64_t> _dropped{0};
    std::atomic<std::uint64_t> _skipped{0};
    std::atomic<std::uint64_t> _pictures_sent{0};
    std::atomic<std::uint64_t> _video_bytes_sent{0};
    std::atomic<std::uint64_t> _next_id{1};
};

}  // namespace qv::sim
