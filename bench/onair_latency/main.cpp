// bench_onair_latency [--segments N] [--segment-frames M] [--lead-frames L]
//
// Latency from an access unit's arrival at the receiver to the first
// scSendFrame that carries its picture, at 720p30 and 1080p30 in one run.
//
// The bench plays the phone: a stream server of its own on 127.0.0.1 sends
// pre-encoded H.264 (libx264 ultrafast, zerolatency, no B-frames, the
// simulator's encoder and test pattern as --phone-like sets them: the noise
// panel and a phone's bit rate) in real time at 30 per second. Each
// picture carries its number in three flat grey areas (IndexCode.h). The
// real pipeline runs in process: receiver_loop -> FrameBuffer ->
// _decode_loop (its control client not connected) -> SoftcamOutput -> the
// test camera library, whose record of every send gives the time of the
// send and, from its region means, the number of the picture sent.
//
// The camera's feeder runs on its own 30 Hz clock, so the wait for the next
// pass depends on the phase between the two clocks. To sample every phase
// evenly, the stream is played in segments, each shifted by a further
// 1/segments of a frame interval against the one before (a short hiccup
// between segments, as a phone on Wi-Fi has).
//
// Run inside a PipeWire session (testsupport/pipewire-session.sh
// build/bin/bench_onair_latency), the same streams then go through the
// PipeWire camera node too, read by the tests' PipeWire reader, and the
// table shows both paths side by side: arrival -> picture at the PipeWire
// consumer against arrival -> scSendFrame; the PipeWire target is a p95
// under decode time + 5 ms.
//
// Printed per size: median and p95 latency, the output interval (nominal
// and measured), the decode time of one frame (decode + BGR conversion, on
// a quiet machine, same decoder settings) and the ratio
// p95 / (output interval + decode time); target <= 1.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/onair_latency/IndexCode.h"
#include "bench/onair_latency/StreamPlayer.h"
#include "companion/decode/H264Decoder.h"
#include "companion/switcher/DecodeLoop.h"
#include "companion/switcher/MonoClock.h"
#include "companion/switcher/PhoneSource.h"
#include "platform/DynamicLibrary.h"
#include "softcam_feeder/PipeWireCamera.h"
#include "softcam_feeder/SoftcamApi.h"
#include "softcam_feeder/SoftcamConstants.h"
#include "softcam_feeder/SoftcamFrames.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "softcam_feeder/tests/fake_softcam/FakeSoftcam.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/PipeWireSession.h"
#include "tools/phone_sim/H264Encoder.h"
#include "tools/phone_sim/PhoneLike.h"
#include "tools/phone_sim/SimWire.h"
#include "tools/phone_sim/TestPattern.h"
#include "zt6s/AudioBuffer.h"
#include "zt6s/ControlClient.h"
#include "zt6s/FrameBuffer.h"
#include "zt6s/ReceiverLoop.h"
#include "zt6s/StreamFormat.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using qv::bench::PlannedUnit;
using qv::bench::RegionMean;

constexpr int FPS = 30;
constexpr double FRAME_S = 1.0 / FPS;
constexpr const char* HOST = "127.0.0.1";

struct Options {
    int segments = 10;
    int segment_frames = 45;
    int lead_frames = 30;
};

struct Case {
    const char* name;
    int width;
    int height;
};

double now_s() { return qv::mono_now(); }

double process_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p * v.size()));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

std::vector<std::uint8_t> packet(int type, std::uint32_t pts_ms, const std::vector<std::uint8_t>& payload) {
    const auto head = qv::encode_packet_header({type, pts_ms, static_cast<std::uint32_t>(payload.size())});
    std::vector<std::uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// ---- preparation: encoding, decode cost and a check of the read-back -------

struct Prepared {
    bool ok = false;
    std::string message;
    std::vector<PlannedUnit> plan;
    std::vector<double> decode_ms;         // decode + BGR conversion, per picture
    std::vector<double> letterbox_ms;      // fitting into the camera picture, per picture
    std::vector<double> letterbox_cpu_ms;  // the same, CPU of every thread of the process
    int readback_failures = 0;             // pictures whose number did not read back right
    int worst_level_error = 0;
    std::size_t stream_bytes = 0;  // every access unit, parameter sets included
};

Prepared prepare(const Case& c, const Options& o) {
    Prepared p;
    const int frames = o.lead_frames + o.segments * o.segment_frames;
    qv::sim::EncoderSettings es;
    es.width = c.width;
    es.height = c.height;
    es.fps = FPS;
    es.gop = 60;
    es.bitrate_kbps = qv::sim::phone_like_bitrate_kbps(c.width, c.height, FPS);
    es.threads = 1;
    qv::sim::EncoderOpenResult enc = qv::sim::H264Encoder::open(es);
    if (!enc.ok) {
        p.message = "encoder: " + enc.message;
        return p;
    }
    // The number's flat areas cover a part of the noise panel; the rest of
    // it costs the encoder and the decoder what a camera's grain does.
    qv::sim::TestPattern pattern(c.width, c.height, "Latency bench", /*noise_panel=*/true);
    qv::sim::I420Frame picture(c.width, c.height);
    qv::H264Decoder dec;
    if (qv::DecoderOpenResult r = dec.reset(true); !r.ok) {
        p.message = "decoder: " + r.message;
        return p;
    }
    std::vector<std::uint8_t> parameter_sets;
    for (int i = 0; i < frames; ++i) {
        const auto pts_ms = static_cast<std::uint32_t>(i * 1000 / FPS);
        pattern.render(static_cast<std::uint64_t>(i), pts_ms, picture);
        qv::bench::draw_index(picture, i);
        qv::sim::EncodeResult er = enc.encoder->encode(picture, i, i == 0);
        if (!er.ok || er.pictures.size() != 1) {
            p.message =
                "encoding picture " + std::to_string(i) + ": " + (er.ok ? "not one picture out" : er.message);
            return p;
        }
        p.stream_bytes += er.pictures[0].annexb.size();
        const qv::sim::SplitAccessUnit split = qv::sim::split_parameter_sets(er.pictures[0].annexb);
        PlannedUnit u;
        const int segment = i < o.lead_frames ? 0 : (i - o.lead_frames) / o.segment_frames;
        u.due_s = i * FRAME_S + segment * FRAME_S / o.segments;
        std::vector<std::uint8_t> decoder_input;
        if (er.pictures[0].key || split.idr) {
            if (!split.parameter_sets.empty()) parameter_sets = split.parameter_sets;
            u.config_packet = packet(qv::TYPE_CONFIG, pts_ms, parameter_sets);
            u.unit_packet = packet(qv::TYPE_IDR, pts_ms, split.access_unit);
            decoder_input = parameter_sets;
        } else {
            u.unit_packet = packet(qv::TYPE_P, pts_ms, split.access_unit);
        }
        decoder_input.insert(decoder_input.end(), split.access_unit.begin(), split.access_unit.end());
        p.plan.push_back(std::move(u));

        // What the decode thread does with this unit, timed on a quiet machine.
        const double t0 = now_s();
        const qv::DecodeResult dr = dec.decode(decoder_input.data(), decoder_input.size());
        if (!dr.ok || dr.pictures < 1) {
            p.message = "decoding picture " + std::to_string(i) + ": " + (dr.ok ? "no picture" : dr.message);
            return p;
        }
        qv::BgrResult bgr = dec.to_bgr();
        const double t1 = now_s();
        dec.release_picture();
        if (!bgr.ok) {
            p.message = "conversion: " + bgr.message;
            return p;
        }
        p.decode_ms.push_back((t1 - t0) * 1000);

        // What the feeder sends, and whether its number reads back.
        const double c2 = process_cpu_s();
        const double t2 = now_s();
        qv::BgrFramePtr cam = qv::letterbox_bgr(bgr.frame, qv::SOFTCAM_WIDTH, qv::SOFTCAM_HEIGHT);
        p.letterbox_ms.push_back((now_s() - t2) * 1000);
        p.letterbox_cpu_ms.push_back((process_cpu_s() - c2) * 1000);
        const auto sig = qv::fake_softcam::frame_signature(cam->data.data(), cam->width, cam->height);
        const RegionMean cm{sig.centre[0], sig.centre[1], sig.centre[2]};
        const RegionMean tm{sig.top[0], sig.top[1], sig.top[2]};
        const RegionMean bm{sig.bottom[0], sig.bottom[1], sig.bottom[2]};
        const std::optional<int> back = qv::bench::read_index(cm, tm, bm);
        if (!back || *back != i % qv::bench::INDEX_MODULO) ++p.readback_failures;
        p.worst_level_error = std::max(p.worst_level_error, qv::bench::level_error(cm, tm, bm));
    }
    p.ok = true;
    return p;
}

// ---- the camera record ---------------------------------------------------

struct Send {
    double t = 0;
    std::optional<int> index;
};

std::vector<Send> read_sends(const std::string& path) {
    std::vector<Send> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        double t = 0;
        int w = 0, h = 0;
        int v[15];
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

// The library stamps a send after it has averaged and hashed the picture;
// how long after the call began, measured with calls of our own.
struct StampLag {
    bool ok = false;
    std::string message;
    double lag_ms = 0;   // median, call start -> stamp
    double call_ms = 0;  // median duration of the whole call
};

StampLag measure_stamp_lag(const std::filesystem::path& library, const std::string& log_path) {
    StampLag out;
    auto lib = qv::DynamicLibrary::open(library);
    if (!lib.ok()) {
        out.message = lib.message;
        return out;
    }
    auto create = lib.library->symbol(qv::softcam_api::SC_CREATE_CAMERA);
    auto send = lib.library->symbol(qv::softcam_api::SC_SEND_FRAME);
    auto del = lib.library->symbol(qv::softcam_api::SC_DELETE_CAMERA);
    if (!create.ok() || !send.ok() || !del.ok()) {
        out.message = "camera library lacks an entry point";
        return out;
    }
    ::setenv("QV_FAKE_SOFTCAM_LOG", log_path.c_str(), 1);
    void* cam = reinterpret_cast<qv::softcam_api::ScCreateCameraFn>(create.address)(
        qv::SOFTCAM_WIDTH, qv::SOFTCAM_HEIGHT, 30.0f);
    ::unsetenv("QV_FAKE_SOFTCAM_LOG");
    if (cam == nullptr) {
        out.message = "scCreateCamera failed";
        return out;
    }
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(qv::SOFTCAM_WIDTH) * qv::SOFTCAM_HEIGHT * 3);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<double> starts, calls;
    const auto send_fn = reinterpret_cast<qv::softcam_api::ScSendFrameFn>(send.address);
    for (int k = 0; k < 40; ++k) {
        const double t0 = now_s();
        send_fn(cam, picture.data());
        calls.push_back((now_s() - t0) * 1000);
        starts.push_back(t0);
    }
    reinterpret_cast<qv::softcam_api::ScDeleteCameraFn>(del.address)(cam);
    const std::vector<Send> sends = read_sends(log_path);
    if (sends.size() != starts.size()) {
        out.message = "calibration record has " + std::to_string(sends.size()) + " sends";
        return out;
    }
    std::vector<double> lags;
    for (std::size_t k = 0; k < sends.size(); ++k) lags.push_back((sends[k].t - starts[k]) * 1000);
    out.lag_ms = percentile(lags, 0.5);
    out.call_ms = percentile(calls, 0.5);
    out.ok = true;
    return out;
}

// ---- the live run -----------------------------------------------------------

struct LiveRun {
    bool ok = false;
    std::string message;
    std::vector<std::optional<double>> sent_at;
    qv::FrameBufferCounters counters;
    long long frame_id = 0;
    std::string status;
};

LiveRun run_live(const Case& c, const Prepared& p, const std::shared_ptr<qv::SoftcamOutput>& camera) {
    LiveRun out;
    qv::bench::StreamPlayer player;
    if (!player.listen(HOST, &out.message)) return out;
    const int port = player.port();
    const auto hs = qv::encode_handshake({1, c.width, c.height, FPS});
    const std::vector<std::uint8_t> handshake(hs.begin(), hs.end());

    auto src = std::make_shared<qv::PhoneSource>(std::string(HOST) + ":" + std::to_string(port),
                                                 "Latency bench", HOST, port);
    // Not connected: keyframe requests fail at once, as with a phone whose
    // control channel is down.
    auto conn = std::make_shared<qv::SourceConnection>(qv::mono_now());
    src->conn = conn;
    const auto& stop = conn->stop;

    qv::bench::PlayResult played;
    std::thread player_thread([&] { played = player.play(handshake, p.plan, 0.3, 0.5, 10.0); });

    std::weak_ptr<qv::PhoneSource> weak = src;
    std::thread receiver([host = src->host, port, conn, weak] {
        qv::receiver_loop(host, port, conn->buffer, conn->audio, conn->stop, [weak](const std::string& text) {
            if (auto s = weak.lock()) s->status.set(text);
        });
    });

    qv::DecodeLoopContext ctx;
    ctx.source = src;
    ctx.connection = conn;
    ctx.is_program = [] { return true; };
    ctx.to_camera = [camera](qv::BgrFramePtr f) { camera->set_live_frame(std::move(f)); };
    // Program's pictures made at the camera's size on the decode thread, as
    // the switcher has them made.
    ctx.camera_width = camera->width();
    ctx.camera_height = camera->height();
    ctx.request_keyframe = [control = src->control] { control->cmd("request_keyframe"); };
    ctx.post_rebuild_tiles = [] {};
    ctx.post_status_line = [](std::string) {};
    std::thread decoder([ctx] { qv::_decode_loop(ctx); });

    player_thread.join();
    stop->set();
    receiver.join();
    decoder.join();
    player.stop();
    camera->clear_live();

    out.sent_at = played.sent_at;
    out.counters = conn->buffer->counters();
    out.frame_id = src->latest().second;
    out.status = src->status.get();
    out.ok = played.ok;
    if (!played.ok) out.message = played.message;
    return out;
}

struct Result {
    int measured = 0;
    int on_camera = 0;
    int never_sent = 0;
    std::vector<double> latency_ms;
    double interval_ms = NAN;
};

Result evaluate(const std::vector<Send>& sends, const LiveRun& run, const Options& o, double lag_ms) {
    Result r;
    double first = 1e300, last = -1e300;
    for (std::size_t i = static_cast<std::size_t>(o.lead_frames); i < run.sent_at.size(); ++i) {
        if (!run.sent_at[i]) continue;
        const double ts = *run.sent_at[i];
        first = std::min(first, ts);
        last = std::max(last, ts);
        ++r.measured;
        auto it =
            std::lower_bound(sends.begin(), sends.end(), ts, [](const Send& s, double t) { return s.t < t; });
        const int want = static_cast<int>(i % qv::bench::INDEX_MODULO);
        bool found = false;
        for (; it != sends.end() && it->t <= ts + 1.0; ++it) {
            if (it->index && *it->index == want) {
                r.latency_ms.push_back((it->t - ts) * 1000 - lag_ms);
                found = true;
                break;
            }
        }
        if (found) {
            ++r.on_camera;
        } else {
            ++r.never_sent;
        }
    }
    // Output interval over the sends while this case streamed.
    double prev = NAN;
    double sum = 0;
    int n = 0;
    for (const Send& s : sends) {
        if (s.t < first || s.t > last) continue;
        if (!std::isnan(prev)) {
            sum += s.t - prev;
            ++n;
        }
        prev = s.t;
    }
    if (n > 0) r.interval_ms = sum / n * 1000;
    return r;
}

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](int& v) {
            if (i + 1 >= argc) return false;
            v = std::atoi(argv[++i]);
            return v > 0;
        };
        if (a == "--segments" && next(o.segments)) continue;
        if (a == "--segment-frames" && next(o.segment_frames)) continue;
        if (a == "--lead-frames" && next(o.lead_frames)) continue;
        std::fprintf(stderr, "usage: %s [--segments N] [--segment-frames M] [--lead-frames L]\n", argv[0]);
        return false;
    }
    if (o.lead_frames + o.segments * o.segment_frames > qv::bench::INDEX_MODULO) {
        std::fprintf(stderr, "at most %d frames per size\n", qv::bench::INDEX_MODULO);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, o)) return 2;
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are not ours to print
    const std::filesystem::path fake_dir = QV_FAKE_SOFTCAM_DIR;
    if (!std::filesystem::exists(fake_dir / "softcam.dll")) {
        std::fprintf(stderr, "test camera library missing: %s (build target qv_fake_softcam)\n",
                     (fake_dir / "softcam.dll").c_str());
        return 1;
    }
    char tmpl[] = "/tmp/qv-bench-latency-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path work = tmpl;

    const Case cases[] = {{"720p30", 1280, 720}, {"1080p30", 1920, 1080}};
    std::vector<Prepared> prepared;
    for (const Case& c : cases) {
        std::fprintf(stderr, "preparing %s ...\n", c.name);
        prepared.push_back(prepare(c, o));
        if (!prepared.back().ok) {
            std::fprintf(stderr, "%s: %s\n", c.name, prepared.back().message.c_str());
            return 1;
        }
        if (prepared.back().readback_failures > 0) {
            std::fprintf(stderr, "%s: %d pictures do not read back their number\n", c.name,
                         prepared.back().readback_failures);
            return 1;
        }
    }

    const StampLag lag = measure_stamp_lag(fake_dir / "softcam.dll", (work / "calibration.log").string());
    if (!lag.ok) {
        std::fprintf(stderr, "calibration: %s\n", lag.message.c_str());
        return 1;
    }

    const std::string log_path = (work / "camera.log").string();
    auto camera = std::make_shared<qv::SoftcamOutput>();
    camera->set_program_dir(fake_dir);
    ::setenv("QV_FAKE_SOFTCAM_LOG", log_path.c_str(), 1);
    camera->start();
    ::unsetenv("QV_FAKE_SOFTCAM_LOG");
    if (camera->error()) {
        std::fprintf(stderr, "camera: %s\n", camera->error()->c_str());
        return 1;
    }
    std::vector<LiveRun> runs;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        std::fprintf(stderr, "streaming %s ...\n", cases[k].name);
        runs.push_back(run_live(cases[k], prepared[k], camera));
        if (!runs.back().ok) {
            std::fprintf(stderr, "%s: %s\n", cases[k].name, runs.back().message.c_str());
            return 1;
        }
    }
    camera->stop();
    const std::vector<Send> sends = read_sends(log_path);

    // The same streams through the PipeWire node, where a session answers.
    std::vector<LiveRun> pw_runs;
    std::vector<Send> pw_sends;
    std::string pw_missing;
    std::pair<double, double> pw_hop{NAN, NAN};
#ifdef QV_PIPEWIRE_CAMERA_READER
    if (std::getenv("QV_PIPEWIRE_SESSION") == nullptr) {
        pw_missing = "not run inside testsupport/pipewire-session.sh";
    } else {
        auto pw_camera = std::make_shared<qv::SoftcamOutput>();
        pw_camera->set_sink_opener([](int w, int h, double fps) {
            qv::PipeWireCameraOptions po;
            po.node_name = "qv_bench_camera";
            return qv::open_pipewire_camera(w, h, fps, po);
        });
        pw_camera->start();
        const std::string pw_log = (work / "pipewire.log").string();
        qv::test::ChildProcess reader(
            {QV_PIPEWIRE_CAMERA_READER, "--target", "qv_bench_camera", "--format", "BGRx", "--log", pw_log});
        // Wait for the idle card at the reader before the streams begin.
        const double until = now_s() + 10;
        while (read_sends(pw_log).size() < 10 && now_s() < until)
            reader.wait_exit(std::chrono::milliseconds(20));
        if (pw_camera->error() || read_sends(pw_log).size() < 10) {
            pw_missing = "PipeWire camera not read: " +
                         pw_camera->error().value_or(reader.err() + reader.out().substr(0, 300));
        } else {
            for (std::size_t k = 0; k < std::size(cases); ++k) {
                std::fprintf(stderr, "streaming %s through PipeWire ...\n", cases[k].name);
                pw_runs.push_back(run_live(cases[k], prepared[k], pw_camera));
                if (!pw_runs.back().ok) {
                    std::fprintf(stderr, "%s: %s\n", cases[k].name, pw_runs.back().message.c_str());
                    return 1;
                }
            }
        }
        reader.signal(SIGINT);
        reader.wait_exit(std::chrono::seconds(5));
        // The node's own part: hand-over to a buffer -> the reader's cycle.
        std::vector<double> hop_ms;
        for (const auto& f : qv::test::parse_read_frames(reader.out()))
            if (f.pts_ns > 0) hop_ms.push_back((f.recv_ns - f.pts_ns) / 1e6);
        pw_hop = {percentile(hop_ms, 0.5), percentile(hop_ms, 0.95)};
        pw_camera->stop();
        pw_sends = read_sends(pw_log);
    }
#else
    pw_missing = "this build has no PipeWire camera";
#endif

    const double interval_ms = qv::feeder_interval_s(qv::SOFTCAM_FPS) * 1000;
    std::printf(
        "On-air latency: access unit written to the receiver's socket (loopback) -> first scSendFrame\n");
    std::printf(
        "carrying its picture; receiver_loop -> FrameBuffer -> _decode_loop -> SoftcamOutput -> test "
        "camera.\n");
    std::printf("%d frames per size in %d phase-shifted segments after %d lead-in frames; 30 fps.\n",
                o.segments * o.segment_frames, o.segments, o.lead_frames);
    std::printf(
        "Camera library stamps a send %.2f ms after the call begins (call %.2f ms); taken off below.\n\n",
        lag.lag_ms, lag.call_ms);
    std::printf("%-8s %6s %6s %6s %8s %8s %8s %8s %13s %9s %9s %9s\n", "size", "frames", "on-cam", "never",
                "min_ms", "med_ms", "p95_ms", "max_ms", "interval_ms", "decode_ms", "lbox_ms", "ratio");
    bool all_met = true;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Result r = evaluate(sends, runs[k], o, lag.lag_ms);
        const double decode_ms = percentile(prepared[k].decode_ms, 0.5);
        const double p95 = percentile(r.latency_ms, 0.95);
        const double ratio = p95 / (interval_ms + decode_ms);
        all_met = all_met && ratio <= 1.0;
        char interval[32];
        std::snprintf(interval, sizeof interval, "%.1f/%.2f", interval_ms, r.interval_ms);
        std::printf("%-8s %6d %6d %6d %8.2f %8.2f %8.2f %8.2f %13s %9.2f %9.2f %9.3f\n", cases[k].name,
                    r.measured, r.on_camera, r.never_sent, percentile(r.latency_ms, 0.0),
                    percentile(r.latency_ms, 0.5), p95, percentile(r.latency_ms, 1.0), interval, decode_ms,
                    percentile(prepared[k].letterbox_ms, 0.5), ratio);
        const double kbps = prepared[k].stream_bytes * 8.0 / 1000.0 / (prepared[k].plan.size() / double(FPS));
        std::printf(
            "         clip: phone-like (noise panel), %.1f Mbit/s (target %.1f), decode + BGR %.2f ms per "
            "frame\n",
            kbps / 1000, qv::sim::phone_like_bitrate_kbps(cases[k].width, cases[k].height, FPS) / 1000.0,
            decode_ms);
        const qv::FrameBufferCounters& q = runs[k].counters;
        const double model = decode_ms + percentile(prepared[k].letterbox_ms, 0.5) + 0.95 * r.interval_ms;
        std::printf(
            "         p95 expected from the parts (decode + lbox + 0.95 x measured interval): %.2f ms\n",
            model);
        std::printf("         feeder fit per pass: %.2f ms wall, %.2f ms CPU over all threads\n",
                    percentile(prepared[k].letterbox_ms, 0.5), percentile(prepared[k].letterbox_cpu_ms, 0.5));
        std::printf(
            "         queue drops: backlog %llu, overflow %llu, resync %llu, waiting %llu; frame_id %lld\n",
            static_cast<unsigned long long>(q.dropped_backlog),
            static_cast<unsigned long long>(q.dropped_overflow),
            static_cast<unsigned long long>(q.dropped_resync),
            static_cast<unsigned long long>(q.discarded_waiting), runs[k].frame_id);
    }
    std::printf("\nratio = p95 / (output interval + decode time); target <= 1: %s\n",
                all_met ? "met" : "NOT met");
    if (pw_runs.empty()) {
        std::printf("\nPipeWire camera: not measured (%s)\n", pw_missing.c_str());
    } else {
        std::printf(
            "\nSide by side: arrival -> scSendFrame (Softcam) against arrival -> picture at a PipeWire\n"
            "consumer (the node sends on arrival, repeats on its own 30 Hz schedule).\n");
        std::printf("%-8s %-9s %6s %6s %8s %8s %8s %13s %9s %12s\n", "size", "path", "frames", "on-cam",
                    "med_ms", "p95_ms", "max_ms", "interval_ms", "decode_ms", "p95-decode");
        bool pw_met = true;
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const double decode_ms = percentile(prepared[k].decode_ms, 0.5);
            const Result sc = evaluate(sends, runs[k], o, lag.lag_ms);
            const Result pw = evaluate(pw_sends, pw_runs[k], o, 0.0);
            for (const auto& [path, r] :
                 {std::pair<const char*, const Result&>{"softcam", sc}, {"pipewire", pw}}) {
                const double p95 = percentile(r.latency_ms, 0.95);
                char interval[32];
                std::snprintf(interval, sizeof interval, "%.1f/%.2f", interval_ms, r.interval_ms);
                std::printf("%-8s %-9s %6d %6d %8.2f %8.2f %8.2f %13s %9.2f %12.2f\n", cases[k].name, path,
                            r.measured, r.on_camera, percentile(r.latency_ms, 0.5), p95,
                            percentile(r.latency_ms, 1.0), interval, decode_ms, p95 - decode_ms);
            }
            pw_met = pw_met && percentile(pw.latency_ms, 0.95) < decode_ms + 5.0;
        }
        std::printf("PipeWire target: p95 < decode time + 5 ms: %s\n", pw_met ? "met" : "NOT met");
        std::printf("PipeWire hand-over to a buffer -> reader's cycle: median %.2f ms, p95 %.2f ms\n",
                    pw_hop.first, pw_hop.second);
    }
    std::printf(
        "decode_ms: median decode + BGR conversion of one frame (2 slice threads, low delay) on a quiet\n"
        "machine; lbox_ms: median fit of a full-size BGR picture into 1280x720 (0 copy at 720p), which the\n"
        "live run does not pay: there the decode thread makes Program's pictures at the camera's size.\n"
        "never: pictures replaced in the live slot before a feeder pass sent them.\n");
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
