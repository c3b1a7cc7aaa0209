/*
 * Builds a simulated phone from its options and runs it. PhoneSim::start() takes the steps that
 * can fail first (log file, ports, encoder, beacon socket, mDNS) and starts the video and audio
 * loops only after them, so a failure just drops the half-built object and returns a message. Both
 * loops follow a schedule counted from the shared _t0 and publish packets to the stream server,
 * which tells them whether video is wanted. Keyframe requests travel back from the control server
 * through the atomic _idr_wanted. stop() ends these producers before the servers they call.
 */
#include "tools/phone_sim/PhoneSim.h"

#include <unistd.h>

#include <sstream>

#include "tools/phone_sim/TestPattern.h"
#include "tools/phone_sim/ToneGenerator.h"

namespace qv::sim {
namespace {

using Clock = std::chrono::steady_clock;

// The sockets and the port are filled in only together with ok; otherwise message says why.
struct PortPair {
    bool ok = false;
    std::string message;
    UniqueFd stream;
    UniqueFd control;
    int port = 0;
};

// Both listeners, on port and port + 1; for port 0 a free neighbouring
// pair chosen by the system (tried a few times, since another process may
// hold the port above the one it hands out).
PortPair bind_ports(const std::string& host, int port) {
    PortPair out;
    const int attempts = port == 0 ? 64 : 1;
    for (int i = 0; i < attempts; ++i) {
        ListenResult s = listen_tcp(host, port);
        // Failing to bind the first port ends the search even for port 0, because the system was
        // free to choose and still found nothing.
        if (!s.ok) {
            out.message = "cannot listen on " + host + ":" + std::to_string(port) + " (" + s.message + ")";
            return out;
        }
        // Port 65535 has no port above it for the control listener, so this try is given up.
        if (s.port >= 65535) continue;
        ListenResult c = listen_tcp(host, s.port + 1);
        if (!c.ok) {
            out.message =
                "cannot listen on " + host + ":" + std::to_string(s.port + 1) + " (" + c.message + ")";
            // A fixed port gets one try. For port 0 the message is kept while the search goes on,
            // so after 64 failures the caller sees the last reason.
            if (port != 0) return out;
            continue;
        }
        out.ok = true;
        out.stream = std::move(s.fd);
        out.control = std::move(c.fd);
        out.port = s.port;
        return out;
    }
    if (out.message.empty()) out.message = "no free pair of neighbouring ports on " + host;
    return out;
}

std::uint32_t ms_since(Clock::time_point t0, Clock::time_point t) {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count());
}

}  // namespace

// Public so that make_unique can reach it, yet Key is private, so only start() can supply one.
// Nothing that can fail happens here.
PhoneSim::PhoneSim(Key, const SimOptions& options) : _opts(options), _log(options.name, options.quiet) {}

// The threads use this object through a raw pointer, and destroying a joinable std::thread ends
// the program, so they are joined here at the latest.
PhoneSim::~PhoneSim() { stop(); }

SimStartResult PhoneSim::start(const SimOptions& o) {
    SimStartResult r;
    auto sim = std::make_unique<PhoneSim>(Key{}, o);
    // From here each early return destroys sim, whose destructor runs stop() on whatever parts
    // exist by then.
    if (!o.log_file.empty() && !sim->_log.open_request_file(o.log_file, r.message)) return r;

    PortPair ports = bind_ports(o.host, o.port);
    if (!ports.ok) {
        r.message = ports.message;
        return r;
    }
    sim->_stream_port = ports.port;

    EncoderOpenResult enc = H264Encoder::open(
        EncoderSettings{o.width, o.height, o.fps, o.gop, o.bitrate_kbps, o.encoder_threads});
    if (!enc.ok) {
        r.message = enc.message;
        return r;
    }
    sim->_encoder = std::move(enc.encoder);

    StreamServerSettings ss;
    // The casts narrow without a check and rely on the option ranges: width and height up to 8192
    // fit 16 bits, fps up to 120 and the version up to 255 fit 8 bits.
    ss.handshake.version = static_cast<std::uint8_t>(o.protocol_version);
    ss.handshake.width = static_cast<std::uint16_t>(o.width);
    ss.handshake.height = static_cast<std::uint16_t>(o.height);
    ss.handshake.fps = static_cast<std::uint8_t>(o.fps);
    if (o.audio) {
        const auto cfg = encode_audio_config(
            {static_cast<std::uint16_t>(o.sample_rate), static_cast<std::uint8_t>(o.channels), 16});
        ss.audio_config_packet = make_packet(TYPE_AUDIO_CFG, 0, cfg);
    }
    ss.faults.bad_magic = o.bad_magic;
    ss.faults.close_mid_payload = o.close_mid_payload;
    ss.faults.oversized_packet = o.oversized_packet;
    ss.faults.oversized_size = static_cast<std::uint32_t>(o.oversized_size);
    ss.faults.stop_sending = o.stop_sending;
    ss.faults.fault_after = o.fault_after;
    ss.faults.flood_keyframes = o.flood_keyframes;
    ss.faults.flood_audio = static_cast<std::size_t>(o.flood_audio);
    ss.faults.flood_size = static_cast<std::size_t>(o.flood_size);
    ss.faults.flood_rate = o.flood_rate;
    ss.max_clients = o.max_clients;
    // Moving the unique_ptr into the result later does not move the object, so this pointer stays
    // valid for the threads and the callback.
    PhoneSim* self = sim.get();
    sim->_stream = std::make_unique<StreamServer>(std::move(ss), std::move(ports.stream), sim->_log);

    ControlServerSettings cs;
    // An optional tells a hello that was given but empty from one that was not given.
    cs.hello = o.control_hello ? *o.control_hello + "\n" : hello_line(o.name);
    cs.stall_after = o.stall_control_after;
    cs.hold_for =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.stall_control_seconds));
    cs.close_before_hello = o.control_close_before_hello;
    cs.trickle = std::chrono::milliseconds(o.trickle_control_ms);
    cs.drop_reply = o.drop_reply;
    cs.pad_replies = static_cast<std::size_t>(o.pad_replies);
    // One level count serves both shapes, and deep_objects selects which; if both are set, objects
    // win.
    cs.deep_levels = o.deep_reply_objects > 0 ? o.deep_reply_objects : o.deep_reply_arrays;
    cs.deep_objects = o.deep_reply_objects > 0;
    // A slow phone (--reply-delay-ms) and a late one (--reply-delay) add up.
    cs.reply_delay = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(o.reply_delay_s + o.reply_delay_ms / 1000.0));
    ControlSettings state_settings;
    state_settings.device_name = o.name;
    state_settings.fps = o.fps;
    state_settings.shutter_angles = o.shutter_angles;
    state_settings.awb_unsupported = o.awb_unsupported;
    state_settings.refused = o.refused_commands;
    // The callback only raises a flag; the video loop picks it up at its next picture, so the
    // encoder stays with one thread.
    sim->_control =
        std::make_unique<ControlServer>(std::move(cs), ControlState(state_settings), std::move(ports.control),
                                        sim->_log, [self] { self->_idr_wanted = true; });

    if (o.beacon) {
        UdpResult udp = udp_socket_bound_to(o.host);
        if (!udp.ok) {
            r.message = "cannot make the beacon socket: " + udp.message;
            return r;
        }
        BeaconInfo info;
        info.name = o.name;
        info.port = sim->_stream_port;
        info.ctrl = sim->_stream_port + 1;
        info.ip = !o.beacon_ip.empty() ? o.beacon_ip : (o.host == "0.0.0.0" ? "" : o.host);
        sim->_beacon = std::make_unique<BeaconSender>(std::move(udp.fd), o.beacon_host, o.beacon_port,
                                                      beacon_json(info), o.beacon_interval_s, sim->_log);
    }

    if (o.mdns) {
        std::string why;
        sim->_mdns = MdnsAnnouncer::start(o.name, sim->_stream_port, sim->_stream_port + 1, why);
        if (!sim->_mdns) {
            r.message = "cannot announce over mDNS: " + why;
            return r;
        }
    }

    // Set before the loops start, as both read it without a lock. Sharing it gives sound and
    // picture timestamps the same zero.
    sim->_t0 = Clock::now();
    sim->_stream->start();
    sim->_control->start();
    if (sim->_beacon) sim->_beacon->start();
    sim->_video = std::thread([self] { self->_video_loop(); });
    if (o.audio) sim->_audio = std::thread([self] { self->_audio_loop(); });
    if (o.wander_s > 0) {
        // The period is copied because o belongs to the caller and may be gone while the thread
        // runs. The first change comes after one full period, and stop() cuts the wait short.
        sim->_wander = std::thread([self, period = o.wander_s] {
            while (!self->_stop.wait_for(std::chrono::duration<double>(period))) {
                self->_control->change_state([](ControlState& st) { st.wander(); });
            }
        });
    }
    r.ok = true;
    r.sim = std::move(sim);
    return r;
}

// The order matters: the loops publish to _stream and the wander thread calls _control, so all
// three are joined before those servers stop. The null and joinable checks cover a start that
// failed halfway. The servers and the beacon sender are stopped but not destroyed, which lets
// summary_line() still read their counts. _stopped is a plain bool, so calls must come from one
// thread.
void PhoneSim::stop() {
    if (_stopped) return;
    _stopped = true;
    _stop.set();
    if (_video.joinable()) _video.join();
    if (_audio.joinable()) _audio.join();
    if (_wander.joinable()) _wander.join();
    if (_beacon) _beacon->stop();
    _mdns.reset();
    if (_control) _control->stop();
    if (_stream) _stream->stop();
}

std::string PhoneSim::ready_line() const {
    std::ostringstream out;
    // The name is quoted because it may hold spaces, which would otherwise look like the gap
    // between two fields.
    out << "phone-sim ready: name=" << json_quote(_opts.name) << " host=" << _opts.host
        << " stream_port=" << _stream_port << " control_port=" << _stream_port + 1 << " beacon=";
    if (_beacon) {
        out << _opts.beacon_host << ":" << _opts.beacon_port;
    } else {
        out << "off";
    }
    out << " pid=" << ::getpid();
    return out.str();
}

// The counters are read one after another, so during a run they may belong to slightly different
// moments.
std::string PhoneSim::summary_line() const {
    std::ostringstream out;
    const auto st = _stream ? _stream->stats() : StreamServer::Stats{};
    out << "stopped · " << _frames_encoded.load() << " frames encoded (" << _idr_sent.load() << " IDR, "
        << _frames_late.load() << " late) · " << st.clients_accepted << " stream clients · "
        << st.packets_sent << " packets sent · " << st.packets_dropped << " dropped · " << st.packets_skipped
        << " skipped before an IDR · " << st.pictures_sent << " pictures sent (" << st.video_bytes_sent
        << " video bytes) · " << (_control ? _control->request_count() : 0) << " control requests · "
        << (_beacon ? _beacon->sent() : 0) << " beacons";
    return out.str();
}

void PhoneSim::_video_loop() {
    const TestPattern pattern(_opts.width, _opts.height, _opts.name, _opts.noise_panel);
    I420Frame picture(_opts.width, _opts.height);
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / _opts.fps));
    Bytes last_parameter_sets;
    bool reported_failure = false;
    std::uint64_t frame = 0;
    // Each continue below still advances next and frame together, so the picture number follows
    // the clock even while nobody watches.
    for (Clock::time_point next = _t0;; next += period, ++frame) {
        const auto now = Clock::now();
        if (next > now) {
            if (_stop.wait_for(next - now)) return;
        } else if (_stop.is_set()) {
            return;
        } else if (now - next > 2 * period) {
            // Behind (an overloaded machine): skip the pictures that are
            // already due rather than send a burst of them.
            const auto behind = static_cast<std::uint64_t>((now - next) / period);
            // For example, 100 ms behind at 30 fps gives behind = 3: three numbers are skipped and
            // next moves on by about 100 ms. A lag of up to two periods is instead made up by not
            // waiting.
            _frames_late += behind;
            frame += behind;
            next += behind * period;
        }
        if (!_stream->wants_video()) continue;

        // Asked for on the control channel, or a client waits for its start.
        const bool force_idr = _idr_wanted.exchange(false) | _stream->needs_idr();
        // Taken from the due time rather than the current time, so late wake-ups do not make the
        // timestamps jitter.
        const std::uint32_t pts_ms = ms_since(_t0, next);
        pattern.render(frame, pts_ms, picture);
        EncodeResult enc = _encoder->encode(picture, static_cast<std::int64_t>(frame), force_idr);
        if (!enc.ok) {
            if (!reported_failure) _log.info("video encoding failed: " + enc.message);
            reported_failure = true;
            continue;
        }
        ++_frames_encoded;
        for (const EncodedPicture& pic : enc.pictures) {
            const SplitAccessUnit split = split_parameter_sets(pic.annexb);
            if (pic.key || split.idr) {
                // A key picture may come without parameter sets of its own; the last ones seen are
                // then sent again, because a decoder joining here needs them before the IDR.
                if (!split.parameter_sets.empty()) last_parameter_sets = split.parameter_sets;
                _stream->publish(make_media_packet(TYPE_CONFIG, pts_ms, last_parameter_sets));
                _stream->publish(make_media_packet(TYPE_IDR, pts_ms, split.access_unit));
                ++_idr_sent;
            } else if (_opts.damage_video) {
                // Key pictures are left intact, so a client can start decoding and then meets the
                // damage.
                Bytes damaged = split.access_unit;
                damage_slices(damaged);
                _stream->publish(make_media_packet(TYPE_P, pts_ms, damaged));
            } else {
                _stream->publish(make_media_packet(TYPE_P, pts_ms, split.access_unit));
            }
        }
    }
}

void PhoneSim::_audio_loop() {
    ToneGenerator tone(_opts.sample_rate, _opts.channels, _opts.tone_hz);
    // 64-bit, since at 48000 Hz and 20 ms the product in frame_at would overflow a 32-bit int at
    // chunk 2237, after about 45 seconds.
    const long long rate = _opts.sample_rate;
    const long long chunk_ms = _opts.audio_chunk_ms;
    // Chunk i holds frames [i*rate*ms/1000, (i+1)*rate*ms/1000): whole
    // frames per chunk, and no drift however the division falls.
    auto frame_at = [&](long long i) { return i * rate * chunk_ms / 1000; };
    long long chunk = 0;
    for (;;) {
        // A chunk is due when its last sample would have been recorded: with 20 ms chunks, chunk 0
        // goes out at 20 ms with timestamp 0.
        const Clock::time_point due = _t0 + std::chrono::milliseconds((chunk + 1) * chunk_ms);
        const auto now = Clock::now();
        if (due > now) {
            if (_stop.wait_for(due - now)) return;
        } else if (_stop.is_set()) {
            return;
        } else if (now - due > std::chrono::milliseconds(10 * chunk_ms)) {
            // With 20 ms chunks and 250 ms of lag, 12 chunks are dropped and the next is 10 ms
            // late. Up to ten chunks of lag are caught up in a burst instead.
            chunk += (now - due) / std::chrono::milliseconds(chunk_ms);
            continue;
        }
        // At 11025 Hz and 20 ms the chunks alternate between 220 and 221 frames, 441 for each
        // pair.
        const int frames = static_cast<int>(frame_at(chunk + 1) - frame_at(chunk));
        const auto pts_ms = static_cast<std::uint32_t>(chunk * chunk_ms);
        // Must come before the continue below; otherwise an unwanted chunk would stay due and the
        // loop would spin without waiting.
        ++chunk;
        if (!_stream->wants_video() || frames <= 0) continue;
        const Bytes pcm = tone.next(frames);
        _stream->publish(make_media_packet(TYPE_AUDIO_PCM, pts_ms, pcm));
    }
}

}  // namespace qv::sim
