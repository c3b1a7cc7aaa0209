// bench_decode_cost [--frames N] [--reps R]
//
// For a 720p30 and a 1080p30 phone-like clip (the simulator's live-stream
// generator, noise panel included, at a phone's bit rate; one slice per
// picture, as phones send), compares the CPU time per frame of H264Decoder
// (decode and BGR conversion of every access unit, as for the Program
// source) with that of the ffmpeg tool decoding the same file with the same
// thread settings to BGR24 rawvideo. Our side is the process CPU clock
// around the loop (the decoder's threads included); the tool's side is the
// child's user + system time, less a one-frame run of the same command for
// start-up and probing. The runs alternate, and the best of R runs is taken
// on each side.
//
// Then, on the same clips, side by side:
//   - the decoder's threading: one thread, two slice threads (the app's),
//     two frame threads without the low-delay flag; CPU and wall time per
//     frame, and how many units late the pictures come out;
//   - the preview filter: the decoder's area scaling from YUV (through 4:4:4) into
//     the tile and the Program view against cv::resize INTER_AREA of the
//     full-size BGR frame (what the window did before), CPU per picture and
//     the PSNR of one against the other over every picture.
//
// Target: ours <= 1.25 x the tool's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/phone_clip/PhoneClip.h"
#include "companion/decode/H264Decoder.h"
#include "testsupport/RunToEnd.h"
#include "testsupport/TempDir.h"

namespace {

using qv::test::ChildRun;
using qv::test::run_to_end;
using qv::test::TempDir;

double process_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double wall_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Case {
    const char* name;
    int width;
    int height;
};

struct OursRun {
    double cpu_s = -1;
    double wall_s = 0;
    int pictures = 0;
    int late_units = 0;  // units fed before the first picture came out
};

// Ours: decode every unit; convert each picture when `convert`. The newest
// frame is held until the next replaces it, as the latest-frame slot does.
OursRun ours_run(const qv::bench::PhoneClip& clip, bool convert, qv::DecoderThreading threading = {},
                 bool low_delay = true) {
    OursRun out;
    qv::H264Decoder dec;
    if (!dec.reset(low_delay, threading).ok) return out;
    qv::BgrFramePtr latest;
    const double start = process_cpu_s();
    const double w0 = wall_s();
    int fed = 0;
    for (const auto& p : clip.pictures) {
        const qv::DecodeResult r = dec.decode(p.annexb.data(), p.annexb.size());
        if (!r.ok) return out;
        ++fed;
        if (out.pictures == 0 && r.pictures == 0) out.late_units = fed;
        out.pictures += r.pictures;
        if (convert && r.pictures > 0) {
            qv::BgrResult bgr = dec.to_bgr();
            if (!bgr.ok) return out;
            latest = std::move(bgr.frame);
        }
    }
    out.cpu_s = process_cpu_s() - start;
    out.wall_s = wall_s() - w0;
    return out;
}

std::vector<std::string> tool_args(const std::string& input, bool convert, int frames) {
    std::vector<std::string> a = {
        qv::test::ffmpeg_tool(), "-hide_banner", "-nostdin", "-loglevel", "error", "-threads", "2",
        "-thread_type",          "slice",        "-flags",   "low_delay", "-i",    input};
    if (frames > 0) a.insert(a.end(), {"-frames:v", std::to_string(frames)});
    if (convert) {
        a.insert(a.end(), {"-f", "rawvideo", "-pix_fmt", "bgr24", "-y", "/dev/null"});
    } else {
        a.insert(a.end(), {"-f", "null", "-"});
    }
    return a;
}

double best(std::vector<double> v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }

// PSNR over the blue, green and red bytes of a 32-bit preview against a
// BGR24 picture of the same size; accumulates squared error and samples.
void add_error(const qv::PreviewFrame& p, const cv::Mat& bgr, double* sq, double* n) {
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* a = p.row(y);
        const std::uint8_t* b = bgr.ptr<std::uint8_t>(y);
        for (int x = 0; x < p.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double d = static_cast<double>(a[x * 4 + c]) - b[x * 3 + c];
                *sq += d * d;
            }
        }
        *n += p.width * 3.0;
    }
}

double psnr_db(double sq, double n) { return sq <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sq / n)); }

struct PreviewCompare {
    bool ok = false;
    double new_ms = 0;     // CPU per picture: both previews from YUV
    double old_ms = 0;     // CPU per picture: full-size BGR, then INTER_AREA into both
    double psnr_tile = 0;  // one against the other
    double psnr_view = 0;
    // Each against the exact area mean of the full-size BGR frame (the
    // same average, in floating point, rounded once).
    double new_ref_tile = 0, new_ref_view = 0, old_ref_tile = 0, old_ref_view = 0;
};

// The squared error of a BGR24 picture against a float BGR reference, after
// rounding the reference as an 8-bit picture would be.
void add_error_bgr(const cv::Mat& a, const cv::Mat& ref, double* sq, double* n) {
    cv::Mat r8;
    ref.convertTo(r8, CV_8UC3);
    for (int y = 0; y < a.rows; ++y) {
        const std::uint8_t* p = a.ptr<std::uint8_t>(y);
        const std::uint8_t* q = r8.ptr<std::uint8_t>(y);
        for (int x = 0; x < a.cols * 3; ++x) {
            const double d = static_cast<double>(p[x]) - q[x];
            *sq += d * d;
        }
    }
    *n += a.cols * 3.0 * a.rows;
}

cv::Mat bgr_of(const qv::PreviewFrame& p) {
    const cv::Mat bgra(p.height, p.width, CV_8UC4, const_cast<std::uint8_t*>(p.data.data()));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

PreviewCompare compare_previews(const qv::bench::PhoneClip& clip) {
    PreviewCompare out;
    constexpr qv::PictureFit TILE{200, 112, 0, 0, 200, 112};
    constexpr qv::PictureFit VIEW{640, 360, 0, 0, 640, 360};
    qv::H264Decoder dec;
    if (!dec.reset(true).ok) return out;
    double new_cpu = 0, old_cpu = 0, sq_tile = 0, n_tile = 0, sq_view = 0, n_view = 0;
    double sq[4] = {0, 0, 0, 0}, ns[4] = {0, 0, 0, 0};  // new tile, new view, old tile, old view
    int pictures = 0;
    for (const auto& p : clip.pictures) {
        const qv::DecodeResult r = dec.decode(p.annexb.data(), p.annexb.size());
        if (!r.ok) return out;
        if (r.pictures == 0) continue;
        double c0 = process_cpu_s();
        qv::PreviewResult tile = dec.to_preview(TILE, {0, 0, 0});
        qv::PreviewResult view = dec.to_preview(VIEW, {0, 0, 0});
        double c1 = process_cpu_s();
        qv::BgrResult full = dec.to_bgr();
        if (!tile.ok || !view.ok || !full.ok) return out;
        const cv::Mat src(full.frame->height, full.frame->width, CV_8UC3,
                          const_cast<std::uint8_t*>(full.frame->data.data()));
        cv::Mat old_tile, old_view;
        cv::resize(src, old_tile, cv::Size(TILE.width, TILE.height), 0, 0, cv::INTER_AREA);
        cv::resize(src, old_view, cv::Size(VIEW.width, VIEW.height), 0, 0, cv::INTER_AREA);
        double c2 = process_cpu_s();
        new_cpu += c1 - c0;
        old_cpu += c2 - c1;
        add_error(*tile.frame, old_tile, &sq_tile, &n_tile);
        add_error(*view.frame, old_view, &sq_view, &n_view);
        cv::Mat src_f, ref_tile, ref_view;
        src.convertTo(src_f, CV_32FC3);
        cv::resize(src_f, ref_tile, cv::Size(TILE.width, TILE.height), 0, 0, cv::INTER_AREA);
        cv::resize(src_f, ref_view, cv::Size(VIEW.width, VIEW.height), 0, 0, cv::INTER_AREA);
        add_error_bgr(bgr_of(*tile.frame), ref_tile, &sq[0], &ns[0]);
        add_error_bgr(bgr_of(*view.frame), ref_view, &sq[1], &ns[1]);
        add_error_bgr(old_tile, ref_tile, &sq[2], &ns[2]);
        add_error_bgr(old_view, ref_view, &sq[3], &ns[3]);
        ++pictures;
    }
    if (pictures == 0) return out;
    // The old path's BGR conversion at full size is part of its cost; time
    // it alone so it can be added.
    qv::H264Decoder again;
    if (!again.reset(true).ok) return out;
    double convert_cpu = 0;
    for (const auto& p : clip.pictures) {
        if (!again.decode(p.annexb.data(), p.annexb.size()).ok) return out;
        const double c0 = process_cpu_s();
        qv::BgrResult full = again.to_bgr();
        convert_cpu += process_cpu_s() - c0;
        if (!full.ok) return out;
    }
    out.new_ms = new_cpu * 1000 / pictures;
    out.old_ms = (old_cpu + convert_cpu) * 1000 / pictures;
    out.psnr_tile = psnr_db(sq_tile, n_tile);
    out.psnr_view = psnr_db(sq_view, n_view);
    out.new_ref_tile = psnr_db(sq[0], ns[0]);
    out.new_ref_view = psnr_db(sq[1], ns[1]);
    out.old_ref_tile = psnr_db(sq[2], ns[2]);
    out.old_ref_view = psnr_db(sq[3], ns[3]);
    out.ok = true;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 300;
    int reps = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames")) frames = std::max(10, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--reps")) reps = std::max(1, std::atoi(argv[i + 1]));
    }
    TempDir dir;
    const auto log = dir.path() / "ffmpeg.log";
    const Case cases[] = {{"720p30", 1280, 720}, {"1080p30", 1920, 1080}};

    std::printf("decode cost, %d frames per clip, best of %d runs, CPU ms per frame\n", frames, reps);
    bool all_ok = true;
    bool met = true;
    for (const Case& c : cases) {
        const qv::bench::PhoneClip clip = qv::bench::make_phone_clip(c.width, c.height, frames);
        if (!clip.ok) {
            std::fprintf(stderr, "cannot make the %s clip: %s\n", c.name, clip.message.c_str());
            return 2;
        }
        std::printf("\n%s\n", qv::bench::clip_summary(clip, qv::bench::measure_decode_cost(clip)).c_str());
        const std::string input = (dir.path() / (std::string(c.name) + ".h264")).string();
        {
            const std::vector<std::uint8_t> bytes = clip.annexb();
            std::ofstream(input, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        std::printf("%-8s %-22s %10s %10s %8s\n", "clip", "path", "ours", "ffmpeg", "ratio");
        for (bool convert : {true, false}) {
            std::vector<double> ours, tool_full, tool_one;
            int pictures = 0;
            for (int r = 0; r < reps; ++r) {
                const OursRun run = ours_run(clip, convert);
                ours.push_back(run.cpu_s);
                pictures = run.pictures;
                const ChildRun full = run_to_end(tool_args(input, convert, 0), log);
                const ChildRun one = run_to_end(tool_args(input, convert, 1), log);
                if (!full.ok || !one.ok || ours.back() < 0) {
                    std::fprintf(stderr, "%s: a run failed: %s%s\n", c.name, full.message.c_str(),
                                 one.message.c_str());
                    all_ok = false;
                    break;
                }
                tool_full.push_back(full.cpu_s());
                tool_one.push_back(one.cpu_s());
            }
            if (!all_ok) break;
            const double ours_ms = best(ours) * 1000.0 / pictures;
            const double tool_ms = (best(tool_full) - best(tool_one)) * 1000.0 / (pictures - 1);
            const double tool_raw_ms = best(tool_full) * 1000.0 / pictures;
            const double ratio = ours_ms / tool_ms;
            const char* path = convert ? "decode + BGR24" : "decode only";
            std::printf("%-8s %-22s %10.3f %10.3f %8.2f\n", c.name, path, ours_ms, tool_ms, ratio);
            std::printf("%-8s %-22s %10s %10.3f %8.2f   (tool with start-up, %d pictures, %zu bytes)\n",
                        c.name, "  same, uncorrected", "", tool_raw_ms, ours_ms / tool_raw_ms, pictures,
                        clip.bytes());
            if (convert && ratio > 1.25) met = false;
        }
        if (!all_ok) break;

        // Threading, decode only, best of R.
        struct Variant {
            const char* name;
            qv::DecoderThreading threading;
            bool low_delay;
        };
        const Variant variants[] = {{"1 thread", {1, false}, true},
                                    {"2 slice threads (app)", {2, false}, true},
                                    {"2 frame threads", {2, true}, false}};
        // The same picture in four slices, as an encoder with four slice
        // threads makes it: what slice threads are for.
        const qv::bench::PhoneClip sliced =
            qv::bench::make_phone_clip(c.width, c.height, frames, "Bench Phone", {}, 30, 4);
        if (!sliced.ok) {
            std::fprintf(stderr, "cannot make the 4-slice %s clip: %s\n", c.name, sliced.message.c_str());
            return 2;
        }
        std::printf("%-8s %-34s %10s %10s %10s\n", "clip", "decoder threads", "CPU ms", "wall ms", "late by");
        for (const auto& [label, tried] :
             {std::pair<const char*, const qv::bench::PhoneClip*>{"1 slice", &clip}, {"4 slices", &sliced}}) {
            for (const Variant& v : variants) {
                std::vector<double> cpu, wall;
                int late = 0, pictures = 0;
                for (int r = 0; r < reps; ++r) {
                    const OursRun run = ours_run(*tried, false, v.threading, v.low_delay);
                    if (run.cpu_s < 0) break;
                    cpu.push_back(run.cpu_s);
                    wall.push_back(run.wall_s);
                    late = run.late_units;
                    pictures = run.pictures;
                }
                const std::string what = std::string(label) + ", " + v.name;
                if (cpu.empty() || pictures == 0) {
                    std::printf("%-8s %-34s   (would not run)\n", c.name, what.c_str());
                    continue;
                }
                std::printf("%-8s %-34s %10.3f %10.3f %7d unit%s\n", c.name, what.c_str(),
                            best(cpu) * 1000 / pictures, best(wall) * 1000 / pictures, late,
                            late == 1 ? "" : "s");
            }
        }

        const PreviewCompare pc = compare_previews(clip);
        if (!pc.ok) {
            std::fprintf(stderr, "%s: the preview comparison failed\n", c.name);
            return 2;
        }
        std::printf(
            "%-8s previews 200x112 + 640x360: area scaling from YUV %.3f ms, full BGR + INTER_AREA %.3f ms "
            "(%.1fx); PSNR of one against the other: tile %.1f dB, view %.1f dB\n",
            c.name, pc.new_ms, pc.old_ms, pc.old_ms / pc.new_ms, pc.psnr_tile, pc.psnr_view);
        std::printf(
            "%-8s   PSNR against the exact area mean of the full-size picture: from YUV tile %.1f dB, "
            "view %.1f dB; INTER_AREA tile %.1f dB, view %.1f dB\n",
            c.name, pc.new_ref_tile, pc.new_ref_view, pc.old_ref_tile, pc.old_ref_view);
    }
    if (!all_ok) return 2;
    std::printf("\ntarget ours <= 1.25 x ffmpeg for decode + BGR24: %s\n", met ? "met" : "MISSED");
    return 0;
}
