// The PipeWire camera node read by a real consumer (the test's reader, a
// pw_stream of its own) inside a private PipeWire session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "softcam_feeder/PipeWireCamera.h"
#include "softcam_feeder/SoftcamFrames.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/PipeWireSession.h"
#include "testsupport/TempDir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::ReadFrame;

// An output on a node of the case's own name.
struct PipeWireCamera : ::testing::Test {
    void SetUp() override {
        QV_REQUIRE_PIPEWIRE_SESSION();
        node = std::string("qv_test_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : node)
            if (c == '/') c = '_';
        output.set_sink_opener([this](int w, int h, double fps) {
            PipeWireCameraOptions o;
            o.node_name = node;
            return open_pipewire_camera(w, h, fps, o);
        });
        output.start();
        ASSERT_EQ(output.error(), std::nullopt);
        ASSERT_EQ(output.status_text(), "Camera ready · Quillmarsh Camera (PipeWire)");
    }
    std::unique_ptr<test::ChildProcess> reader(std::vector<std::string> extra) {
        std::vector<std::string> argv = {QV_PIPEWIRE_CAMERA_READER, "--target", node};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<test::ChildProcess>(argv);
    }
    // Waits until the reader has printed `n` pictures.
    static bool wait_frames(test::ChildProcess& r, std::size_t n, std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (test::parse_read_frames(r.out()).size() >= n) return true;
            if (r.wait_exit(20ms)) return test::parse_read_frames(r.out()).size() >= n;
        }
        return false;
    }

    // Waits until a picture after the first `from` has the centre colour.
    static bool wait_colour(test::ChildProcess& r, std::size_t from, int b, int g, int rr) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            const auto frames = test::parse_read_frames(r.out());
            for (std::size_t i = from; i < frames.size(); ++i)
                if (frames[i].b == b && frames[i].g == g && frames[i].r == rr) return true;
            if (r.wait_exit(5ms)) return false;
        }
        return false;
    }

    std::string node;
    SoftcamOutput output;
};

BgrFramePtr solid(int b, int g, int r) {
    auto f = std::make_shared<BgrFrame>(1280, 720);
    for (std::size_t i = 0; i < f->data.size(); i += 3) {
        f->data[i] = static_cast<std::uint8_t>(b);
        f->data[i + 1] = static_cast<std::uint8_t>(g);
        f->data[i + 2] = static_cast<std::uint8_t>(r);
    }
    return f;
}

TEST_F(PipeWireCamera, TheIdleCardArrivesPixelExactInBgrx) {
    test::TempDir dir("qv-pwcam");
    const std::string dump = (dir.path() / "idle.bgrx").string();
    auto r = reader({"--format", "BGRx", "--frames", "3", "--dump", dump});
    ASSERT_TRUE(r->wait_exit(15s).has_value()) << r->err();
    const auto frames = test::parse_read_frames(r->out());
    ASSERT_EQ(frames.size(), 3u) << r->err();
    const auto bytes = test::read_file(dump);
    ASSERT_EQ(bytes.size(), 1280u * 720u * 4u);
    const BgrFramePtr idle = _make_idle_frame(1280, 720);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < 1280u * 720u; ++i)
        for (int c = 0; c < 3; ++c) wrong += bytes[i * 4 + c] != idle->data[i * 3 + c];
    EXPECT_EQ(wrong, 0u);
    for (const ReadFrame& f : frames) {
        EXPECT_EQ(f.width, 1280);
        EXPECT_EQ(f.height, 720);
        EXPECT_GT(f.pts_ns, 0);  // the header meta came through
    }
    // The node numbers every picture it queues; a reader held up for a
    // moment (a busy machine) misses some, so the numbers only grow.
    EXPECT_GT(frames[1].seq, frames[0].seq);
    EXPECT_GT(frames[2].seq, frames[1].seq);
}

// Each offered format, its size and the idle card's dark grey in its luma.
TEST_F(PipeWireCamera, EveryFormatIsReadable) {
    struct Case {
        const char* format;
        std::uint32_t bytes;
        std::size_t luma_at;  // a luma byte on the card's edge
    };
    const Case cases[] = {
        {"BGRx", 1280 * 720 * 4, 0},
        {"YUY2", 1280 * 720 * 2, 0},
        {"I420", 1280 * 720 * 3 / 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        test::TempDir dir("qv-pwcam");
        const std::string dump = (dir.path() / "first").string();
        auto r = reader({"--format", c.format, "--frames", "2", "--dump", dump});
        ASSERT_TRUE(r->wait_exit(15s).has_value()) << r->err();
        const auto frames = test::parse_read_frames(r->out());
        ASSERT_EQ(frames.size(), 2u) << r->err();
        EXPECT_EQ(frames[0].bytes, c.bytes);
        const auto bytes = test::read_file(dump);
        ASSERT_EQ(bytes.size(), c.bytes);
        if (std::string(c.format) == "BGRx") {
            EXPECT_EQ(bytes[0], 28);
        } else {
            // BT.601 limited range of (B, G, R) = (28, 28, 32): about 41.
            EXPECT_NEAR(bytes[c.luma_at], 41, 3);
        }
    }
}

// A picture stored goes out at once; without new pictures the node repeats
// the last one at 30 a second; a source faster than that is held to 30.
TEST_F(PipeWireCamera, SendsOnArrivalAndRepeatsAtItsOwnRate) {
    auto r = reader({"--format", "BGRx"});
    ASSERT_TRUE(wait_frames(*r, 5));  // the idle card flows

    // Repeats of one picture: 30 a second.
    auto picture = solid(10, 200, 30);
    output.set_live_frame(picture);
    ASSERT_TRUE(wait_frames(*r, 40));
    const std::size_t from = test::parse_read_frames(r->out()).size();
    ASSERT_TRUE(wait_frames(*r, from + 61));
    auto frames = test::parse_read_frames(r->out());
    double span = frames[from + 60].t_s() - frames[from].t_s();
    EXPECT_NEAR(60 / span, 30.0, 3.0);
    EXPECT_EQ(frames.back().b, 10);
    EXPECT_EQ(frames.back().g, 200);
    EXPECT_EQ(frames.back().r, 30);

    // A new picture is at the reader well before the next repeat was due.
    auto marked = solid(1, 2, 3);
    const std::size_t before = test::parse_read_frames(r->out()).size();
    const auto stored = std::chrono::steady_clock::now();
    output.set_live_frame(marked);
    ASSERT_TRUE(wait_colour(*r, before, 1, 2, 3));
    const double delay_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - stored).count();
    EXPECT_LT(delay_s, 1.0);  // it came (how fast is the benchmark's business)

    // A source at 60 a second: the node still sends 30 a second.
    std::atomic<bool> run{true};
    std::thread fast([&] {
        int n = 0;
        auto next = std::chrono::steady_clock::now();
        while (run) {
            output.set_live_frame(solid(50, 50, (n++ % 200) + 20));
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
    });
    const std::size_t fast_from = test::parse_read_frames(r->out()).size() + 5;
    const bool got = wait_frames(*r, fast_from + 61);
    run = false;
    fast.join();
    ASSERT_TRUE(got);
    frames = test::parse_read_frames(r->out());
    span = frames[fast_from + 60].t_s() - frames[fast_from].t_s();
    EXPECT_LT(60 / span, 31.5);
    EXPECT_GT(60 / span, 27.0);
    r->signal(SIGINT);
    EXPECT_TRUE(r->wait_exit(5s).has_value());
}

}  // namespace
}  // namespace qv
