// bench_decode_cost [--frames N] [--reps R]
//
// For a 720p30 and a 1080p30 stream made by the ffmpeg tool, compares the
// CPU time per frame of H264Decoder (decode and BGR conversion of every
// access unit, as for the Program source) with that of the ffmpeg tool
// decoding the same file with the same thread settings to BGR24 rawvideo.
// Our side is the process CPU clock around the loop (the decoder's slice
// threads included); the tool's side is the child's user + system time,
// less a one-frame run of the same command for start-up and probing.
// The runs alternate, and the best of R runs is taken on each side.
//
// Target: ours <= 1.25 x the tool's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "companion/decode/AccessUnitSplitter.h"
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

struct Case {
    const char* name;
    int width;
    int height;
    const char* bitrate;
};

// Ours: decode every unit; convert each picture when `convert`. The newest
// frame is held until the next replaces it, as the latest-frame slot does.
double ours_cpu_s(const std::vector<std::span<const std::uint8_t>>& units, bool convert, int* pictures) {
    const double start = process_cpu_s();
    qv::H264Decoder dec;
    if (!dec.reset(true).ok) return -1;
    qv::BgrFramePtr latest;
    *pictures = 0;
    for (const auto& u : units) {
        const qv::DecodeResult r = dec.decode(u.data(), u.size());
        if (!r.ok) return -1;
        *pictures += r.pictures;
        if (convert && r.pictures > 0) {
            qv::BgrResult bgr = dec.to_bgr();
            if (!bgr.ok) return -1;
            latest = std::move(bgr.frame);
        }
    }
    return process_cpu_s() - start;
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
    const Case cases[] = {{"720p30", 1280, 720, "6M"}, {"1080p30", 1920, 1080, "10M"}};

    std::printf("decode cost, %d frames per stream, best of %d runs, CPU ms per frame\n", frames, reps);
    std::printf("%-8s %-22s %10s %10s %8s\n", "stream", "path", "ours", "ffmpeg", "ratio");
    bool all_ok = true;
    bool met = true;
    for (const Case& c : cases) {
        // A camera-like stream: fine noise over moving patterns at a phone's
        // bit rate, CABAC and deblocking on, 4 slices per picture.
        const std::string input = (dir.path() / (std::string(c.name) + ".h264")).string();
        const ChildRun enc = run_to_end({qv::test::ffmpeg_tool(),
                                         "-hide_banner",
                                         "-nostdin",
                                         "-loglevel",
                                         "error",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "testsrc2=size=" + std::to_string(c.width) + "x" +
                                             std::to_string(c.height) + ":rate=30,noise=alls=12:allf=t",
                                         "-frames:v",
                                         std::to_string(frames),
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "veryfast",
                                         "-tune",
                                         "zerolatency",
                                         "-bf",
                                         "0",
                                         "-g",
                                         "60",
                                         "-threads",
                                         "4",
                                         "-b:v",
                                         c.bitrate,
                                         "-maxrate",
                                         c.bitrate,
                                         "-bufsize",
                                         c.bitrate,
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-f",
                                         "h264",
                                         "-y",
                                         input},
                                        log);
        if (!enc.ok) {
            std::fprintf(stderr, "cannot make the %s stream: %s\n", c.name, enc.message.c_str());
            return 2;
        }
        const std::vector<std::uint8_t> stream = qv::test::read_file(input);
        const auto units = qv::split_access_units(stream);

        for (bool convert : {true, false}) {
            std::vector<double> ours, tool_full, tool_one;
            int pictures = 0;
            for (int r = 0; r < reps; ++r) {
                ours.push_back(ours_cpu_s(units, convert, &pictures));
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
                        stream.size());
            if (convert && ratio > 1.25) met = false;
        }
    }
    if (!all_ok) return 2;
    std::printf("target ours <= 1.25 x ffmpeg for decode + BGR24: %s\n", met ? "met" : "MISSED");
    return 0;
}
