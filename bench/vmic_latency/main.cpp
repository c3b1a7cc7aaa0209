// bench_vmic_latency [--seconds N]
//
// The microphone's two numbers, side by side in one run:
//  1. delay from a PCM chunk's arrival at the receiver to its write into the
//     device stream (median, p95), next to the device's own output latency;
//  2. the audio/video offset at the outputs: for each picture sent to the
//     camera, the write of the same instant's PCM against that send.
//
// The bench plays the phone: a stream server of its own on 127.0.0.1 sends,
// in real time, 640x360 H.264 at 30 pictures per second (each carrying its
// number, bench/onair_latency/IndexCode.h) and 20 ms PCM chunks of a tone at
// 48000 Hz stereo whose first frame carries the chunk's number. The real
// pipeline runs in process: receiver_loop -> FrameBuffer -> _decode_loop ->
// SoftcamOutput -> the test camera library (whose record times every send),
// and AudioBuffer -> AudioRouter -> VirtualMicPlayer -> PortAudio -> a real
// device paced in real time (testsupport/SoundTap.h). A thin wrapper around
// the library's stream times every write and reads the chunk number in it.
// On loopback a packet has arrived at the receiver as soon as its last byte
// is written, so that time stands for the chunk's arrival.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_out/PortAudioBackend.h"
#include "audio_out/VirtualMicPlayer.h"
#include "bench/onair_latency/IndexCode.h"
#include "bench/onair_latency/StreamPlayer.h"
#include "companion/switcher/DecodeLoop.h"
#include "companion/switcher/MonoClock.h"
#include "companion/switcher/PhoneSource.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "testsupport/SoundTap.h"
#include "tools/phone_sim/H264Encoder.h"
#include "tools/phone_sim/SimWire.h"
#include "tools/phone_sim/TestPattern.h"
#include "zt6s/ControlClient.h"
#include "zt6s/ReceiverLoop.h"
#include "zt6s/StreamFormat.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using qv::bench::PlannedUnit;

constexpr int FPS = 30;
constexpr int RATE = 48000;
constexpr int CHANNELS = 2;
constexpr int CHUNK_MS = 20;
// At these settings a chunk is 48000 * 20 / 1000 = 960 frames, or 3840 bytes of 16-bit stereo.
constexpr int CHUNK_FRAMES = RATE * CHUNK_MS / 1000;
constexpr int WIDTH = 640, HEIGHT = 360;
constexpr double LEAD_S = 1.0;  // left out of the figures: the device and decoder starting
constexpr const char* HOST = "127.0.0.1";

// Nearest-rank percentile, taken on a copy so that the caller's order is kept. With 10 values, p =
// 0.95 gives rank ceil(9.5) = 10, the largest. An empty set gives NaN, which the table prints as
// such.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p * v.size()));
    // Ranks count from 1. The lower clamp lets p = 0 give rank 1, so the same function yields the
    // minimum, and p = 1 yields the maximum.
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// Builds header and payload as one contiguous buffer, with the header's length field taken from
// the payload itself. Audio and video packets alike are made here.
std::vector<std::uint8_t> packet(int type, std::uint32_t pts_ms, const std::vector<std::uint8_t>& payload) {
    const auto head = qv::encode_packet_header({type, pts_ms, static_cast<std::uint32_t>(payload.size())});
    std::vector<std::uint8_t> out(head.size() + payload.size());
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return out;
}

// Writes a sample low byte first, the order TimedStream::write uses to read the chunk number back.
// Negative values keep their two's complement bytes: -2 becomes fe ff. The caller must have sized
// the buffer to at least at + 2 bytes.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::int16_t v) {
    out[at] = static_cast<std::uint8_t>(v & 0xff);
    out[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xff);
}

// Chunk k: a 440 Hz tone, its first frame replaced by (k + 1, -(k + 1)).
std::vector<std::uint8_t> chunk_payload(int k) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(CHUNK_FRAMES) * CHANNELS * 2);
    for (int i = 0; i < CHUNK_FRAMES; ++i) {
        // The frame is counted from the start of the stream, not of the chunk, so the tone runs on
        // without a phase jump at chunk borders. The remainder by RATE below keeps the sine's
        // argument within one period however long the stream is.
        const long long n = static_cast<long long>(k) * CHUNK_FRAMES + i;
        const auto s = static_cast<std::int16_t>(std::lround(
            8000 * std::sin(2 * std::numbers::pi * static_cast<double>((n * 440) % RATE) / RATE)));
        for (int c = 0; c < CHANNELS; ++c) put16(out, (static_cast<std::size_t>(i) * CHANNELS + c) * 2, s);
    }
    // The number is stored plus one so that chunk 0 reads (1, -1) and differs from silence, which
    // is (0, 0). The tone has equal channels, so none of its frames can pass for a mark either.
    // Being 16-bit, the mark holds for k + 1 up to 32767; 15 s of stream needs 750.
    put16(out, 0, static_cast<std::int16_t>(k + 1));
    put16(out, 2, static_cast<std::int16_t>(-(k + 1)));
    return out;
}

// ---- the device side: every write timed, its chunk number read ------------

struct WriteLog {
    // Guards both fields below while the player is writing. The figures are worked out without it,
    // after run() has stopped the player.
    std::mutex lock;
    std::vector<std::optional<double>> written_at;  // per chunk number, the first write
    double output_latency_s = 0;
};

// Passes each write on to the real stream and notes when a marked chunk came by. The player sees
// the real stream's results unchanged.
class TimedStream : public qv::AudioOutputStream {
public:
    TimedStream(std::unique_ptr<qv::AudioOutputStream> real, std::shared_ptr<WriteLog> log)
        : _real(std::move(real)), _log(std::move(log)) {
        // The latency is read once, when the stream is opened. Should the player open another
        // stream in the same run, the later value replaces this one.
        std::lock_guard lk(_log->lock);
        _log->output_latency_s = _real->output_latency_s();
    }
    qv::AudioWriteResult write(std::span<const std::uint8_t> pcm, unsigned long frames) override {
        // Taken before the device call, so the time a blocking write spends waiting is not counted
        // as the chunk's delay.
        const double t = qv::mono_now();
        // Two 16-bit samples are needed to read a mark; a shorter write is passed on without being
        // looked at.
        if (pcm.size() >= 4) {
            const auto l = static_cast<std::int16_t>(pcm[0] | (pcm[1] << 8));
            const auto r = static_cast<std::int16_t>(pcm[2] | (pcm[3] << 8));
            // A mark is recognised only in the first frame of a write. A write that starts in the
            // middle of a chunk, or with silence, fails this test and leaves the log alone.
            if (l > 0 && l == -r) {
                std::lock_guard lk(_log->lock);
                const auto k = static_cast<std::size_t>(l - 1);
                // The size test drops numbers outside the plan, and the second test keeps the
                // first write if the same number is seen again. The lock ends with this block, so
                // it is not held during the device write below.
                if (k < _log->written_at.size() && !_log->written_at[k]) _log->written_at[k] = t;
            }
        }
        return _real->write(pcm, frames);
    }
    std::optional<long> write_available() override { return _real->write_available(); }
    double output_latency_s() const override { return _real->output_latency_s(); }

private:
    std::unique_ptr<qv::AudioOutputStream> _real;
    std::shared_ptr<WriteLog> _log;
};

// Middle link of the wrapper chain: the backend wraps each session, the session wraps each stream,
// and all of them share one log. Device queries go straight through.
class TimedSession : public qv::AudioSession {
public:
    TimedSession(std::unique_ptr<qv::AudioSession> real, std::shared_ptr<WriteLog> log)
        : _real(std::move(real)), _log(std::move(log)) {}
    std::optional<int> device_count() override { return _real->device_count(); }
    std::optional<qv::AudioDeviceInfo> device(int i) override { return _real->device(i); }
    std::optional<int> default_output_device() override { return _real->default_output_device(); }
    qv::AudioStreamOpenResult open_output(int device, int rate, int channels, unsigned long fpb) override {
        qv::AudioStreamOpenResult r = _real->open_output(device, rate, channels, fpb);
        // Only a successful open is wrapped; a failed result goes back as it came, so the player
        // handles the real error.
        if (r.ok()) r.stream = std::make_unique<TimedStream>(std::move(r.stream), _log);
        return r;
    }

private:
    std::unique_ptr<qv::AudioSession> _real;
    std::shared_ptr<WriteLog> _log;
};

// The entry point of the timing wrappers, handed to VirtualMicPlayer in place of the plain
// backend, so the player needs no knowledge of the bench.
class TimedBackend : public qv::AudioBackend {
public:
    TimedBackend(std::shared_ptr<qv::AudioBackend> real, std::shared_ptr<WriteLog> log)
        : _real(std::move(real)), _log(std::move(log)) {}
    std::string library_name() const override { return _real->library_name(); }
    qv::AudioSessionOpenResult open_session() override {
        qv::AudioSessionOpenResult r = _real->open_session();
        if (r.ok()) r.session = std::make_unique<TimedSession>(std::move(r.session), _log);
        return r;
    }

private:
    std::shared_ptr<qv::AudioBackend> _real;
    std::shared_ptr<WriteLog> _log;
};

// ---- the phone's side: pictures and chunks in due order -------------------

struct Plan {
    std::vector<PlannedUnit> units;
    std::vector<int> picture_of;  // per unit: picture number, or -1
    std::vector<int> chunk_of;    // per unit: chunk number, or -1
    int pictures = 0;
    int chunks = 0;
};

// Encodes everything before any streaming starts, so encoding does not compete with the pipeline
// being timed. On failure it returns false with the reason in message, and the plan may be partly
// filled.
bool prepare(double seconds, Plan& plan, std::string& message) {
    qv::sim::EncoderSettings es;
    es.width = WIDTH;
    es.height = HEIGHT;
    es.fps = FPS;
    es.gop = 60;
    es.bitrate_kbps = 0;
    es.threads = 1;
    qv::sim::EncoderOpenResult enc = qv::sim::H264Encoder::open(es);
    if (!enc.ok) {
        message = "encoder: " + enc.message;
        return false;
    }
    qv::sim::TestPattern pattern(WIDTH, HEIGHT, "Microphone bench");
    qv::sim::I420Frame picture(WIDTH, HEIGHT);
    // The cap keeps every picture number within the range the drawn index can tell apart, so no
    // number occurs twice in a run. A longer request is shortened to that many pictures.
    plan.pictures = std::min(static_cast<int>(seconds * FPS), qv::bench::INDEX_MODULO);
    // The audio is made as long as the pictures, rounded down to whole chunks: 450 pictures are
    // 15000 ms, which is 750 chunks.
    plan.chunks = static_cast<int>(plan.pictures * 1000 / FPS / CHUNK_MS);

    struct Item {
        double due;
        PlannedUnit unit;
        int picture, chunk;
    };
    std::vector<Item> items;
    const qv::sim::AudioConfig cfg{RATE, CHANNELS, 16};
    const auto cfg_bytes = qv::sim::encode_audio_config(cfg);
    // Queued first with due time 0. Picture 0 is due at 0 as well, and the stable sort below keeps
    // this unit ahead of it and of every chunk.
    items.push_back(
        {0.0, {{}, packet(qv::TYPE_AUDIO_CFG, 0, {cfg_bytes.begin(), cfg_bytes.end()}), 0.0}, -1, -1});
    // Holds the latest parameter sets seen, so a key picture that brings none of its own is still
    // sent with a configuration packet.
    std::vector<std::uint8_t> parameter_sets;
    for (int i = 0; i < plan.pictures; ++i) {
        // Packet times are whole milliseconds, rounded down: picture 1 gets 33. The due time below
        // keeps the fraction, so the pace does not drift.
        const auto pts_ms = static_cast<std::uint32_t>(i * 1000 / FPS);
        pattern.render(static_cast<std::uint64_t>(i), pts_ms, picture);
        qv::bench::draw_index(picture, i);
        qv::sim::EncodeResult er = enc.encoder->encode(picture, i, i == 0);
        // Exactly one output per input is required, since the output is filed under number i. An
        // encoder that held pictures back would shift every later number.
        if (!er.ok || er.pictures.size() != 1) {
            message = "encoding picture " + std::to_string(i);
            return false;
        }
        const qv::sim::SplitAccessUnit split = qv::sim::split_parameter_sets(er.pictures[0].annexb);
        PlannedUnit u;
        u.due_s = static_cast<double>(i) / FPS;
        if (er.pictures[0].key || split.idr) {
            if (!split.parameter_sets.empty()) parameter_sets = split.parameter_sets;
            // H.264 needs its parameter sets before an IDR picture can be decoded. They travel in
            // a packet of their own, and P units leave config_packet empty.
            u.config_packet = packet(qv::TYPE_CONFIG, pts_ms, parameter_sets);
            u.unit_packet = packet(qv::TYPE_IDR, pts_ms, split.access_unit);
        } else {
            u.unit_packet = packet(qv::TYPE_P, pts_ms, split.access_unit);
        }
        items.push_back({u.due_s, std::move(u), i, -1});
    }
    for (int k = 0; k < plan.chunks; ++k) {
        PlannedUnit u;
        // A chunk leaves the phone once its 20 ms have been recorded.
        u.due_s = static_cast<double>((k + 1) * CHUNK_MS) / 1000.0;
        // The packet time is the start of the recorded 20 ms while the due time is their end:
        // chunk 0 is stamped 0 and due at 0.02 s.
        u.unit_packet =
            packet(qv::TYPE_AUDIO_PCM, static_cast<std::uint32_t>(k * CHUNK_MS), chunk_payload(k));
        items.push_back({u.due_s, std::move(u), -1, k});
    }
    // Stability settles ties by insertion order. Picture 3 and chunk 4 are both due at 0.1 s, and
    // the picture goes first.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.due < b.due; });
    for (Item& it : items) {
        plan.units.push_back(std::move(it.unit));
        plan.picture_of.push_back(it.picture);
        plan.chunk_of.push_back(it.chunk);
    }
    return true;
}

// ---- the camera's record ----------------------------------------------------

struct Send {
    double t = 0;
    std::optional<int> index;
};

// Parses the camera's log in file order, which the search in main relies on to find the first send
// of a picture. A missing file gives an empty list.
std::vector<Send> read_sends(const std::string& path) {
    std::vector<Send> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        double t = 0;
        int w = 0, h = 0;
        int v[15];
        // All 18 fields must be read: the time, two sizes and five colour triples. Other lines, or
        // one cut short, are skipped. The L and R triples are parsed only to reach T and B.
        if (std::sscanf(line.c_str(), "send %lf %d %d C=%d,%d,%d L=%d,%d,%d R=%d,%d,%d T=%d,%d,%d B=%d,%d,%d",
                        &t, &w, &h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                        &v[10], &v[11], &v[12], &v[13], &v[14]) != 18) {
            continue;
        }
        out.push_back(
            {t, qv::bench::read_index({v[0], v[1], v[2]}, {v[9], v[10], v[11]}, {v[12], v[13], v[14]})});
    }
    return out;
}

void print_row(const char* name, const std::vector<double>& v) {
    std::printf("%-44s %6zu %9.2f %9.2f %9.2f %9.2f\n", name, v.size(), percentile(v, 0.0),
                percentile(v, 0.5), percentile(v, 0.95), percentile(v, 1.0));
}

// What one pass leaves behind. The log is shared, so it outlives the player and its streams.
// never_written is not set by run() but by arrival_to_write_ms.
struct Run {
    bool ok = false;
    std::string message;
    qv::bench::PlayResult played;
    std::shared_ptr<WriteLog> writes;
    qv::VirtualMicStats stats;
    int never_written = 0;
};

// One stream of the plan through the pipeline. `camera` may be null (audio
// only); the microphone follows Program from `cut_after_s` on.
Run run(const Plan& plan, const std::shared_ptr<qv::SoftcamOutput>& camera, qv::VirtualMicOptions options,
        double cut_after_s) {
    Run out;
    std::string why;
    auto writes = std::make_shared<WriteLog>();
    // Sized before the player starts, because write() ignores any chunk number beyond the end of
    // this list.
    writes->written_at.assign(static_cast<std::size_t>(plan.chunks), std::nullopt);

    qv::bench::StreamPlayer phone;
    // Listening comes before the receiver thread is started, and the port is known only once it
    // has succeeded.
    if (!phone.listen(HOST, &why)) {
        out.message = "listen: " + why;
        return out;
    }
    const int port = phone.port();
    auto src = std::make_shared<qv::PhoneSource>(std::string(HOST) + ":" + std::to_string(port), "Mic bench",
                                                 HOST, port);
    auto conn = std::make_shared<qv::SourceConnection>(qv::mono_now());
    src->conn = conn;

    auto router = std::make_shared<qv::AudioRouter>();
    // With no delay asked for, the source is on Program before the first packet. Otherwise the
    // router is left without it until the cut further down.
    if (cut_after_s <= 0) router->set_active(conn->audio);
    qv::VirtualMicPlayer player(
        router, std::nullopt, [](const std::string& s) { std::fprintf(stderr, "audio: %s\n", s.c_str()); },
        std::make_shared<TimedBackend>(qv::default_audio_backend(), writes), options);
    player.start();

    const auto hs = qv::encode_handshake({1, WIDTH, HEIGHT, FPS});
    const std::vector<std::uint8_t> handshake(hs.begin(), hs.end());
    qv::bench::PlayResult played;
    // The thread fills played by reference; it is read only after the join below.
    std::thread phone_thread([&] { played = phone.play(handshake, plan.units, 0.5, 0.5, 10.0); });
    std::thread receiver([conn, port] {
        qv::receiver_loop(HOST, port, conn->buffer, conn->audio, conn->stop, [](const std::string&) {});
    });
    qv::DecodeLoopContext ctx;
    ctx.source = src;
    ctx.connection = conn;
    // The source counts as Program for pictures exactly when a camera was given. In the audio-only
    // runs the decoder still works, but nothing reaches a camera.
    ctx.is_program = [camera] { return camera != nullptr; };
    ctx.to_camera = [camera](qv::BgrFramePtr f) {
        if (camera) camera->set_live_frame(std::move(f));
    };
    ctx.request_keyframe = [control = src->control] { control->cmd("request_keyframe"); };
    ctx.post_rebuild_tiles = [] {};
    ctx.post_status_line = [](std::string) {};
    std::thread decoder([ctx] { qv::_decode_loop(ctx); });
    if (cut_after_s > 0) {
        // The source has been queueing its audio off Program; now it is cut to it.
        std::this_thread::sleep_for(std::chrono::duration<double>(0.5 + cut_after_s));
        // From here the player draws on a buffer that has been filling since the stream began,
        // which is the backlog these runs are meant to show.
        router->set_active(conn->audio);
    }

    // The order matters: the whole plan is played first, then stop is set, and only then are the
    // receiver and decoder waited for. Setting stop earlier would cut the stream short.
    phone_thread.join();
    conn->stop->set();
    receiver.join();
    decoder.join();
    // Copied while the player is still running, so the counters describe the stream and not the
    // shutdown.
    const qv::VirtualMicStats stats = player.stats();
    player.stop();
    if (camera) camera->clear_live();

    out.played = std::move(played);
    out.writes = writes;
    out.stats = stats;
    // Success means only that the phone played its plan. Chunks the microphone never wrote do not
    // fail the run; they are counted later.
    out.ok = out.played.ok;
    if (!out.ok) out.message = out.played.message;
    return out;
}

// Per chunk that arrived at least `from_s` into the stream: arrival -> write.
std::vector<double> arrival_to_write_ms(const Plan& plan, Run& r, double from_s) {
    std::vector<double> out;
    r.never_written = 0;
    for (std::size_t u = 0; u < plan.units.size(); ++u) {
        const int k = plan.chunk_of[u];
        // Skips units that are not chunks and units without a send time, for which no delay can be
        // formed.
        if (k < 0 || !r.played.sent_at[u]) continue;
        // The limit applies to the time the chunk was due, not its number: with from_s = 3.0 the
        // first chunk counted is 149, due at 150 * 20 ms = 3.0 s.
        if (static_cast<double>((k + 1) * CHUNK_MS) / 1000.0 < from_s) continue;
        const auto& w = r.writes->written_at[static_cast<std::size_t>(k)];
        if (!w) {
            // A chunk dropped on the way has no delay to report. It is counted here instead, so
            // the percentiles cover written chunks only.
            ++r.never_written;
            continue;
        }
        out.push_back((*w - *r.played.sent_at[u]) * 1000);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "usage: %s [--seconds N]   (N up to 17)\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    std::string why;
    // Asked for before the encoding work, so a machine without a playback device fails at once.
    qv::test::SoundTap* tap = qv::test::SoundTap::process_tap(&why);
    if (tap == nullptr) {
        std::fprintf(stderr, "no playback device: %s\n", why.c_str());
        return 1;
    }
    const std::filesystem::path fake_dir = QV_FAKE_SOFTCAM_DIR;
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // created.
    char tmpl[] = "/tmp/qv-bench-vmic-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path work = tmpl;

    std::fprintf(stderr, "preparing %.0f s of pictures and chunks ...\n", seconds);
    Plan plan;
    if (!prepare(seconds, plan, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }

    const std::string camera_log = (work / "camera.log").string();
    auto camera = std::make_shared<qv::SoftcamOutput>();
    camera->set_program_dir(fake_dir);
    ::setenv("QV_FAKE_SOFTCAM_LOG", camera_log.c_str(), 1);
    // The log path stands in the environment only across start(), so the library has to pick it up
    // there.
    camera->start();
    ::unsetenv("QV_FAKE_SOFTCAM_LOG");
    if (camera->error()) {
        std::fprintf(stderr, "camera: %s\n", camera->error()->c_str());
        return 1;
    }

    std::fprintf(stderr, "streaming, Program from the start ...\n");
    // The three runs play the same plan one after another. Only this one gets the camera, so the
    // camera's log holds no pictures from the other two.
    Run live = run(plan, camera, {}, 0.0);
    std::fprintf(stderr, "streaming, cut to Program after 2 s, backlog bound off ...\n");
    qv::VirtualMicOptions unbounded;
    // Longer than the longest stream the plan allows for at about 17 s, so the bound is never
    // reached and the queued audio's full delay shows.
    unbounded.max_backlog = std::chrono::seconds(60);
    Run cut_unbounded = run(plan, nullptr, unbounded, 2.0);
    std::fprintf(stderr, "streaming, cut to Program after 2 s ...\n");
    Run cut_bounded = run(plan, nullptr, {}, 2.0);
    // The camera is stopped before its log is read further down.
    camera->stop();
    if (!live.ok || !cut_unbounded.ok || !cut_bounded.ok) {
        std::fprintf(stderr, "stream: %s%s%s\n", live.message.c_str(), cut_unbounded.message.c_str(),
                     cut_bounded.message.c_str());
        return 1;
    }
    const std::vector<double> arrival_to_write = arrival_to_write_ms(plan, live, LEAD_S);
    // The cut comes 2 s into the stream, so counting from 3.0 s leaves out the first second after
    // it and shows the delay that remains. The live run leaves out only the start-up second.
    const std::vector<double> after_cut_unbounded = arrival_to_write_ms(plan, cut_unbounded, 3.0);
    const std::vector<double> after_cut_bounded = arrival_to_write_ms(plan, cut_bounded, 3.0);
    const qv::VirtualMicStats& stats = live.stats;
    const std::shared_ptr<WriteLog>& writes = live.writes;
    const qv::bench::PlayResult& played = live.played;
    const int never_written = live.never_written;

    // 2. the same instant at the two outputs.
    const std::vector<Send> sends = read_sends(camera_log);
    std::vector<double> av_offset;
    std::vector<double> picture_latency;
    for (std::size_t u = 0; u < plan.units.size(); ++u) {
        const int i = plan.picture_of[u];
        if (i < 0 || !played.sent_at[u] || static_cast<double>(i) / FPS < LEAD_S) continue;
        const double ts = *played.sent_at[u];
        std::optional<double> sent;
        for (const Send& s : sends) {
            // The first send at or after the phone's own send wins, so a picture the camera
            // repeats counts once, at its earliest. A number read from an earlier moment is passed
            // over.
            if (s.t >= ts && s.index && *s.index == i % qv::bench::INDEX_MODULO) {
                sent = s.t;
                break;
            }
        }
        // A picture never seen at the camera enters neither the latency nor the offset figures.
        if (!sent) continue;
        picture_latency.push_back((*sent - ts) * 1000);
        // The picture shows instant t; the chunk recorded over t is written
        // as one piece, its sample for t that much into it.
        const double t = static_cast<double>(i) / FPS;
        // Rounded down to the chunk that covers t. Picture 31 shows t = 1.0333 s, which falls in
        // chunk 51 (1.020 to 1.040 s), 13.3 ms into it.
        const auto k = static_cast<std::size_t>(t * 1000 / CHUNK_MS);
        if (k >= writes->written_at.size() || !writes->written_at[k]) continue;
        const double into = t - static_cast<double>(k * CHUNK_MS) / 1000.0;
        // For example, a chunk written at 10.050 s with the instant 13.3 ms into it, against a
        // picture sent at 10.060 s, gives +3.3 ms.
        av_offset.push_back((*writes->written_at[k] + into - *sent) * 1000);
    }
    const double latency_ms = writes->output_latency_s * 1000;
    std::vector<double> av_heard;
    // The device's latency is one fixed figure, so this row is the one above it shifted as a
    // whole; its spread is the same.
    for (double v : av_offset) av_heard.push_back(v + latency_ms);

    std::printf(
        "Virtual microphone: %d s of 20 ms chunks (48000 Hz stereo) and 30 fps 640x360 pictures from a\n"
        "loopback phone; receiver_loop -> AudioBuffer -> VirtualMicPlayer -> PortAudio -> a JACK dummy\n"
        "device (real-time paced), and -> _decode_loop -> SoftcamOutput -> test camera. First %.1f s left "
        "out.\n\n",
        static_cast<int>(seconds), LEAD_S);
    std::printf("%-44s %6s %9s %9s %9s %9s\n", "measure (ms)", "n", "min", "median", "p95", "max");
    print_row("chunk arrival -> write into the stream", arrival_to_write);
    print_row("picture arrival -> camera send (reference)", picture_latency);
    print_row("A/V offset at the outputs (write - send)", av_offset);
    print_row("A/V offset + device output latency", av_heard);
    // Two seconds are 100 chunks of 20 ms, more than the 96 that can wait, so the queue is full by
    // the time of the cut.
    std::printf("\nA source cut to Program after queueing 2 s off it (up to 96 chunks wait in its queue):\n");
    print_row("arrival -> write, from 1 s after the cut", after_cut_bounded);
    print_row("  the same with no backlog bound", after_cut_unbounded);
    std::printf("  backlog drops: %llu with the bound, %llu without\n",
                static_cast<unsigned long long>(cut_bounded.stats.backlog_chunks_dropped),
                static_cast<unsigned long long>(cut_unbounded.stats.backlog_chunks_dropped));
    std::printf("\ndevice output latency (PortAudio's estimate): %.2f ms; one chunk: %d ms\n", latency_ms,
                CHUNK_MS);
    // These counters belong to the live run alone; the backlog drops of the two cut runs are
    // printed above.
    std::printf(
        "chunks never written: %d; silence writes %llu, backlog drops %llu, stale drops %llu, "
        "underflows %llu, longest write %.2f ms\n",
        never_written, static_cast<unsigned long long>(stats.silence_writes),
        static_cast<unsigned long long>(stats.backlog_chunks_dropped),
        static_cast<unsigned long long>(stats.stale_chunks_dropped),
        static_cast<unsigned long long>(stats.underflows), stats.longest_write_us / 1000.0);
    std::printf("A/V offset > 0: the audio leaves later than the picture of the same instant.\n");
    // With an error_code the removal does not throw, so a failed cleanup cannot spoil a finished
    // measurement.
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
