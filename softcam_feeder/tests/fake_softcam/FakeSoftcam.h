#pragma once
// A stand-in camera library for tests, built as a file named exactly
// "softcam.dll" (on every platform) into <build>/softcam_test_bin/. It
// exports the three camera entry points with C linkage and records what it
// receives, for an in-process test (the fake_sc_* functions below, looked up
// with DynamicLibrary) and for a test that runs the application as a child
// process with this library beside it (the files below).
//
// Environment, read at each scCreateCamera:
//   QV_FAKE_SOFTCAM_LOG=<file>       append one line per call, flushed at once:
//       create <t> <width> <height> <fps>
//       send <t> <width> <height> C=<b>,<g>,<r> L=<b>,<g>,<r> R=<b>,<g>,<r> T=<b>,<g>,<r> B=<b>,<g>,<r>
//       H=<hash> delete <t> <width> <height>
//     <t> is monotonic time in seconds with 6 decimals (std::chrono::steady_clock,
//     CLOCK_MONOTONIC on Linux); C, L, R, T, B are the rounded mean blue, green
//     and red of the centre box (the middle quarter in each direction) and of
//     the left, right, top and bottom strips (1/16 of the width or height at
//     each edge; they are 0,0,0 where black bars are); H is 16 lower-case hex
//     digits of frame_signature's hash over every byte of the picture.
//   QV_FAKE_SOFTCAM_SNAPSHOT=<file>  keep the newest picture there as a binary
//     PPM (P6, RGB), rewritten at most 5 times per second and once more when
//     the camera is deleted; written to <file>.tmp and renamed over <file>, so
//     a reader never sees half a picture.
//   QV_FAKE_SOFTCAM_FAIL_CREATE=1    scCreateCamera returns null.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qv::fake_softcam {

// Counters since load or the last fake_sc_reset().
struct FakeSoftcamStats {
    std::int64_t creates;              // scCreateCamera calls that returned a camera
    std::int64_t deletes;              // scDeleteCamera calls on a live camera
    std::int64_t sends;                // scSendFrame calls on a live camera
    std::int64_t live_cameras;         // created and not yet deleted
    std::int64_t bad_handle_calls;     // send or delete with a handle that is not live
    std::int64_t deletes_during_send;  // deletes that came while a send to that camera was inside
    std::int64_t sends_in_progress;    // sends inside the library right now
    std::int64_t last_width;           // size of the camera of the newest send
    std::int64_t last_height;
    std::uintptr_t last_image_address;  // `image_bits` of the newest send
    std::int64_t last_sender_thread;    // system thread id of the newest sender (Linux tid)
    // CPU time the senders' threads spent on this library's own records of
    // the sends (signature, log line, snapshot), which a real camera does
    // not do; a benchmark of the app's cost takes it off. Its copy of the
    // picture, which stands for a real camera's, is not counted here.
    std::int64_t record_cpu_ns;
};

using FakeScStatsFn = void (*)(FakeSoftcamStats* out);
using FakeScResetFn = void (*)();
// Copies the newest picture (width * height * 3 bytes) when it fits into
// `capacity`; returns the byte count of the picture (0 before any send).
using FakeScCopyLastFrameFn = std::size_t (*)(unsigned char* out, std::size_t capacity, int* width,
                                              int* height);
// While on, every scSendFrame waits inside the library until it is switched off.
using FakeScHoldSendsFn = void (*)(int on);
// While on, scCreateCamera returns null (as QV_FAKE_SOFTCAM_FAIL_CREATE=1).
using FakeScFailCreateFn = void (*)(int on);

inline constexpr const char* FAKE_SC_STATS = "fake_sc_stats";
inline constexpr const char* FAKE_SC_RESET = "fake_sc_reset";
inline constexpr const char* FAKE_SC_COPY_LAST_FRAME = "fake_sc_copy_last_frame";
inline constexpr const char* FAKE_SC_HOLD_SENDS = "fake_sc_hold_sends";
inline constexpr const char* FAKE_SC_FAIL_CREATE = "fake_sc_fail_create";

struct FrameSignature {
    int centre[3];
    int left[3];
    int right[3];
    int top[3];
    int bottom[3];
    std::uint64_t hash;
};

// FNV-1a over the picture in 8-byte words (then the tail bytes): cheap
// enough for every send at 1280x720 and 30 per second.
inline std::uint64_t picture_hash(const unsigned char* bytes, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        for (int k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(bytes[i + k]) << (8 * k);
        h = (h ^ word) * 1099511628211ull;
    }
    for (; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

inline void region_mean(const unsigned char* bgr, int width, int x0, int y0, int x1, int y1, int out[3]) {
    std::uint64_t sum[3] = {0, 0, 0};
    std::uint64_t n = 0;
    for (int y = y0; y < y1; y += 2) {
        const unsigned char* row = bgr + (static_cast<std::size_t>(y) * width) * 3;
        for (int x = x0; x < x1; x += 2) {
            for (int c = 0; c < 3; ++c) sum[c] += row[x * 3 + c];
            ++n;
        }
    }
    for (int c = 0; c < 3; ++c) out[c] = n ? static_cast<int>((sum[c] + n / 2) / n) : 0;
}

inline FrameSignature frame_signature(const unsigned char* bgr, int width, int height) {
    FrameSignature s{};
    int sx = width / 16 > 0 ? width / 16 : 1;
    int sy = height / 16 > 0 ? height / 16 : 1;
    region_mean(bgr, width, width * 3 / 8, height * 3 / 8, width * 5 / 8, height * 5 / 8, s.centre);
    region_mean(bgr, width, 0, 0, sx, height, s.left);
    region_mean(bgr, width, width - sx, 0, width, height, s.right);
    region_mean(bgr, width, 0, 0, width, sy, s.top);
    region_mean(bgr, width, 0, height - sy, width, height, s.bottom);
    s.hash = picture_hash(bgr, static_cast<std::size_t>(width) * height * 3);
    return s;
}

// The send line's fields after "send <t> <width> <height> ".
inline std::string signature_text(const FrameSignature& s) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "C=%d,%d,%d L=%d,%d,%d R=%d,%d,%d T=%d,%d,%d B=%d,%d,%d H=%016llx",
                  s.centre[0], s.centre[1], s.centre[2], s.left[0], s.left[1], s.left[2], s.right[0],
                  s.right[1], s.right[2], s.top[0], s.top[1], s.top[2], s.bottom[0], s.bottom[1], s.bottom[2],
                  static_cast<unsigned long long>(s.hash));
    return buf;
}

}  // namespace qv::fake_softcam
