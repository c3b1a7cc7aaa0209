// A small PipeWire camera reader for the tests and the benchmark: connects
// to one video node by name, asks for one pixel format at 1280x720 (or the
// size given), and prints one line per picture on standard output:
//
//   frame <recv_ns> <pts_ns> <seq> <width> <height> <bytes> <hash> <b> <g> <r> <lb> <lg> <lr>
//
// recv_ns is CLOCK_MONOTONIC when the picture came in, pts_ns and seq are
// the producer's header, hash is FNV-1a over the picture's bytes, and b g r
// is the centre pixel and lb lg lr a pixel near the left edge at mid
// height (BGRx only; otherwise 0). With --dump FILE the
// first picture's bytes go to FILE as they came. With --log FILE (BGRx
// only) every picture also gets a line in FILE as the test camera library
// writes its sends ("send <recv_s> <width> <height> C=... H=..."), for the
// latency benchmark. Ends after --frames N
// pictures, after --seconds S, or on SIGINT / SIGTERM, printing "end".
//
// Usage: pipewire_camera_reader --target NODE [--format BGRx|YUY2|I420]
//        [--frames N] [--seconds S] [--dump FILE] [--log FILE]
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <time.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "softcam_feeder/tests/fake_softcam/FakeSoftcam.h"

namespace {

struct Reader {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_video_info_raw info{};
    long frames_left = -1;
    std::string dump;
    bool dumped = false;
    FILE* log = nullptr;
};

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
    auto* r = static_cast<Reader*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    if (spa_format_video_raw_parse(param, &r->info) < 0) return;
    std::uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(r->stream, params, 1);
}

void on_process(void* data) {
    auto* r = static_cast<Reader*>(data);
    // The frames asked for are all in and the loop is ending: a picture
    // that comes before it has ended is not one of them.
    if (r->frames_left == 0) return;
    pw_buffer* pb = pw_stream_dequeue_buffer(r->stream);
    if (pb == nullptr) return;
    const std::int64_t recv = monotonic_ns();
    spa_buffer* buf = pb->buffer;
    const spa_data& d = buf->datas[0];
    std::int64_t pts = -1;
    std::uint64_t seq = 0;
    if (auto* h = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
        pts = h->pts;
        seq = h->seq;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(d.data);
    const std::uint32_t size = d.chunk ? d.chunk->size : 0;
    const std::uint32_t offset = d.chunk ? d.chunk->offset % (d.maxsize ? d.maxsize : 1) : 0;
    std::uint64_t hash = 1469598103934665603ull;
    int cb = 0, cg = 0, cr = 0, lb = 0, lg = 0, lr = 0;
    if (bytes && size > 0) {
        const std::uint8_t* p = bytes + offset;
        if (!r->log)
            for (std::uint32_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
        if (r->info.format == SPA_VIDEO_FORMAT_BGRx) {
            const std::uint32_t w = r->info.size.width, h = r->info.size.height;
            const std::uint32_t at = ((h / 2) * w + w / 2) * 4;
            const std::uint32_t left = ((h / 2) * w + 4) * 4;
            if (left + 3 <= size) {
                lb = p[left];
                lg = p[left + 1];
                lr = p[left + 2];
            }
            if (at + 3 <= size) {
                cb = p[at];
                cg = p[at + 1];
                cr = p[at + 2];
            }
        }
        if (r->log && r->info.format == SPA_VIDEO_FORMAT_BGRx) {
            // Only the regions the signature reads, straight from BGRx, so
            // the reader is done with each picture long before the next.
            const int w = static_cast<int>(r->info.size.width), h = static_cast<int>(r->info.size.height);
            if (size >= static_cast<std::uint32_t>(w * h * 4)) {
                auto mean = [&](int x0, int y0, int x1, int y1, int out[3]) {
                    std::uint64_t sum[3] = {0, 0, 0}, n = 0;
                    for (int y = y0; y < y1; y += 2)
                        for (int x = x0; x < x1; x += 2) {
                            const std::uint8_t* px = p + (static_cast<std::size_t>(y) * w + x) * 4;
                            for (int c = 0; c < 3; ++c) sum[c] += px[c];
                            ++n;
                        }
                    for (int c = 0; c < 3; ++c) out[c] = n ? static_cast<int>((sum[c] + n / 2) / n) : 0;
                };
                qv::fake_softcam::FrameSignature sig{};
                const int sx = std::max(1, w / 16), sy = std::max(1, h / 16);
                mean(w * 3 / 8, h * 3 / 8, w * 5 / 8, h * 5 / 8, sig.centre);
                mean(0, 0, sx, h, sig.left);
                mean(w - sx, 0, w, h, sig.right);
                mean(0, 0, w, sy, sig.top);
                mean(0, h - sy, w, h, sig.bottom);
                std::fprintf(r->log, "send %.6f %d %d %s\n", static_cast<double>(recv) / 1e9, w, h,
                             qv::fake_softcam::signature_text(sig).c_str());
                std::fflush(r->log);
            }
        }
        if (!r->dump.empty() && !r->dumped) {
            if (FILE* f = std::fopen(r->dump.c_str(), "wb")) {
                std::fwrite(p, 1, size, f);
                std::fclose(f);
            }
            r->dumped = true;
        }
    }
    std::printf("frame %lld %lld %llu %u %u %u %016llx %d %d %d %d %d %d\n", static_cast<long long>(recv),
                static_cast<long long>(pts), static_cast<unsigned long long>(seq), r->info.size.width,
                r->info.size.height, size, static_cast<unsigned long long>(hash), cb, cg, cr, lb, lg, lr);
    std::fflush(stdout);
    pw_stream_queue_buffer(r->stream, pb);
    if (r->frames_left > 0 && --r->frames_left == 0) pw_main_loop_quit(r->loop);
}

void on_quit(void* data, int) { pw_main_loop_quit(static_cast<Reader*>(data)->loop); }

}  // namespace

int main(int argc, char** argv) {
    std::string target, format = "BGRx";
    double seconds = 0;
    int width = 1280, height = 720;
    Reader r;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--target")
            target = v;
        else if (a == "--format")
            format = v;
        else if (a == "--frames")
            r.frames_left = std::stol(v);
        else if (a == "--seconds")
            seconds = std::stod(v);
        else if (a == "--dump")
            r.dump = v;
        else if (a == "--log")
            r.log = std::fopen(v.c_str(), "w");
        else if (a == "--width")
            width = std::stoi(v);
        else if (a == "--height")
            height = std::stoi(v);
    }
    if (target.empty()) {
        std::fprintf(stderr,
                     "usage: pipewire_camera_reader --target NODE [--format F] [--frames N] [--seconds S]\n");
        return 2;
    }
    spa_video_format fmt = SPA_VIDEO_FORMAT_BGRx;
    if (format == "YUY2") fmt = SPA_VIDEO_FORMAT_YUY2;
    if (format == "I420") fmt = SPA_VIDEO_FORMAT_I420;

    pw_init(&argc, &argv);
    r.loop = pw_main_loop_new(nullptr);
    pw_loop_add_signal(pw_main_loop_get_loop(r.loop), SIGINT, on_quit, &r);
    pw_loop_add_signal(pw_main_loop_get_loop(r.loop), SIGTERM, on_quit, &r);
    if (seconds > 0) {
        spa_source* timer = pw_loop_add_timer(
            pw_main_loop_get_loop(r.loop), [](void* data, uint64_t) { on_quit(data, 0); }, &r);
        timespec ts{static_cast<time_t>(seconds),
                    static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
        pw_loop_update_timer(pw_main_loop_get_loop(r.loop), timer, &ts, nullptr, false);
    }
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                          "Camera", PW_KEY_TARGET_OBJECT, target.c_str(), nullptr);
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = on_param_changed;
        e.process = on_process;
        return e;
    }();
    r.stream =
        pw_stream_new_simple(pw_main_loop_get_loop(r.loop), "quillmarsh-camera-reader", props, &events, &r);
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size = SPA_RECTANGLE(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    spa_fraction rate_default = SPA_FRACTION(30, 1), rate_min = SPA_FRACTION(0, 1),
                 rate_max = SPA_FRACTION(1000, 1);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(fmt), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max)));
    const int rc = pw_stream_connect(
        r.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (rc < 0) {
        std::fprintf(stderr, "pw_stream_connect failed\n");
        return 1;
    }
    std::fprintf(stderr, "reader connected\n");
    pw_main_loop_run(r.loop);
    std::printf("end\n");
    std::fflush(stdout);
    pw_stream_destroy(r.stream);
    pw_main_loop_destroy(r.loop);
    return 0;
}
