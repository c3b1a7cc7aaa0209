#pragma once
// Tests inside a private PipeWire session (pipewire-session.sh runs the test
// binary), and the lines the camera reader prints. Header only; the test's
// thread.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

// Why there is no private session to test in; nothing when there is one.
inline std::optional<std::string> pipewire_session_missing() {
    if (std::getenv("QV_PIPEWIRE_SESSION") != nullptr) return std::nullopt;
    if (const char* m = std::getenv("QV_PIPEWIRE_MISSING"))
        return std::string("PipeWire session programs missing: ") + m;
    return std::string("not run inside testsupport/pipewire-session.sh");
}

// Skips the calling GoogleTest case, with the reason, without a session.
#define QV_REQUIRE_PIPEWIRE_SESSION()                                                                \
    do {                                                                                             \
        if (auto qv_missing_ = ::qv::test::pipewire_session_missing()) GTEST_SKIP() << *qv_missing_; \
    } while (0)

// One "frame ..." line of pipewire_camera_reader.
struct ReadFrame {
    std::int64_t recv_ns = 0;
    std::int64_t pts_ns = 0;
    std::uint64_t seq = 0;
    int width = 0, height = 0;
    std::uint32_t bytes = 0;
    std::string hash;
    int b = 0, g = 0, r = 0;     // centre
    int lb = 0, lg = 0, lr = 0;  // near the left edge

    double t_s() const { return recv_ns / 1e9; }
    // As the feeder's pictures look at the edge: the idle card's flat dark
    // grey, a portrait picture's black bar, or a landscape picture.
    bool is_idle() const {
        return std::abs(lb - 28) <= 2 && std::abs(lg - 28) <= 2 && std::abs(lr - 32) <= 2;
    }
    bool is_portrait_picture() const { return lb == 0 && lg == 0 && lr == 0 && (b || g || r); }
    bool is_landscape_picture() const { return !is_idle() && (lb || lg || lr); }
};

inline std::vector<ReadFrame> parse_read_frames(const std::string& out) {
    std::vector<ReadFrame> frames;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string word;
        ReadFrame f;
        if (!(l >> word) || word != "frame") continue;
        if (l >> f.recv_ns >> f.pts_ns >> f.seq >> f.width >> f.height >> f.bytes >> f.hash >> f.b >> f.g >>
            f.r >> f.lb >> f.lg >> f.lr)
            frames.push_back(f);
    }
    return frames;
}

}  // namespace qv::test
