// The decode thread's rules, run on a real H.264 stream made by the ffmpeg
// tool: backlog resync, keyframe waits, the preview throttle and recovery
// from a damaged unit.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "companion/decode/AccessUnitSplitter.h"
#include "companion/switcher/DecodeLoop.h"
#include "companion/switcher/MonoClock.h"
#include "testsupport/RunToEnd.h"
#include "testsupport/TempDir.h"
#include "zt6s/FrameBuffer.h"
#include "zt6s/StreamFormat.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// `frames` access units of the given size, one IDR (with its parameter
// sets) then P units.
std::vector<SharedBytes> encode_units(const std::string& size, int frames) {
    test::TempDir dir;
    const auto path = dir.path() / "s.h264";
    // One command line, kept as one.
    // clang-format off
    const std::vector<std::string> encode = {
        test::ffmpeg_tool(), "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
        "testsrc=size=" + size + ":rate=30", "-frames:v", std::to_string(frames), "-c:v", "libx264", "-preset",
        "ultrafast", "-tune", "zerolatency", "-bf", "0", "-g", "200", "-f", "h264", "-y", path.string()};
    // clang-format on
    auto r = test::run_to_end(encode, dir.path() / "log");
    EXPECT_TRUE(r.ok) << r.message;
    const auto bytes = test::read_file(path);
    std::vector<SharedBytes> out;
    for (auto au : split_access_units(bytes)) out.push_back(SharedBytes::copy_of(au));
    return out;
}

// 80 access units of 160x90.
const std::vector<SharedBytes>& stream_units() {
    static const std::vector<SharedBytes> units = encode_units("160x90", 80);
    return units;
}

// Runs one decode thread over a queue and records what it does.
struct Harness {
    SourceConnectionPtr connection = std::make_shared<SourceConnection>(mono_now());
    const std::shared_ptr<FrameBuffer>& buffer = connection->buffer;
    const std::shared_ptr<StopEvent>& stop = connection->stop;
    PhoneSourcePtr source = std::make_shared<PhoneSource>("cam:1", "Cam", "cam", 1);
    std::atomic<bool> program{false};
    std::atomic<int> keyframe_requests{0};
    std::atomic<int> camera_frames{0};
    std::mutex m;
    std::vector<std::string> status_lines;
    BgrFramePtr last_camera_frame;
    std::thread thread;

    void push_units(std::size_t n, std::size_t damaged_at = SIZE_MAX) {
        const auto& units = stream_units();
        for (std::size_t i = 0; i < n; ++i) {
            if (i == damaged_at) {
                std::vector<std::uint8_t> junk = {0, 0, 0, 1, 0x41, 0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
                buffer->push(TYPE_P, 0, SharedBytes::copy_of(junk));
            } else {
                buffer->push(i == 0 ? TYPE_IDR : TYPE_P, 0, units.at(i));
            }
        }
    }
    void start(DecodeLoopTiming timing = {}) {
        DecodeLoopContext ctx;
        ctx.source = source;
        ctx.connection = connection;
        ctx.is_program = [this] { return program.load(); };
        ctx.to_camera = [this](BgrFramePtr f) {
            std::lock_guard lk(m);
            last_camera_frame = f;
            ++camera_frames;
        };
        ctx.request_keyframe = [this] { ++keyframe_requests; };
        ctx.post_rebuild_tiles = [] {};
        ctx.post_status_line = [this](std::string t) {
            std::lock_guard lk(m);
            status_lines.push_back(t);
        };
        thread = std::thread([ctx, timing] { _decode_loop(ctx, timing); });
    }
    bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds t = 10s) {
        const auto end = std::chrono::steady_clock::now() + t;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    std::vector<std::string> lines() {
        std::lock_guard lk(m);
        return status_lines;
    }
    ~Harness() {
        stop->set();
        if (thread.joinable()) thread.join();
    }
};

TEST(DecodeLoop, BacklogOfMoreThanSixtyForEightPassesResyncsOnce) {
    // The thread pops one unit per pass, so a queue of N units is seen at
    // depths N, N-1, ...: 68 gives eight passes above 60, 67 only seven.
    struct Case {
        std::size_t queued;
        bool resync;
    };
    for (const Case c : {Case{67, false}, Case{68, true}, Case{75, true}}) {
        SCOPED_TRACE(c.queued);
        Harness h;
        h.program = true;
        h.buffer->set_dims(160, 90, 30);
        h.push_units(c.queued);
        ASSERT_EQ(h.buffer->depth(), c.queued);
        h.start();
        ASSERT_TRUE(h.wait_for([&] { return h.buffer->depth() == 0; }));
        h.stop->set();
        h.thread.join();
        const auto [frame, frame_id] = h.source->latest();
        if (c.resync) {
            EXPECT_EQ(frame_id, 7);
            EXPECT_EQ(h.keyframe_requests.load(), 1);
            EXPECT_GT(h.buffer->counters().dropped_backlog, 0u);
        } else {
            EXPECT_EQ(frame_id, static_cast<long long>(c.queued));
            EXPECT_EQ(h.keyframe_requests.load(), 0);
            EXPECT_EQ(h.buffer->counters().dropped_backlog, 0u);
        }
        EXPECT_EQ(h.source->status.get(), "Stream OK 160x90@30");
        EXPECT_EQ(h.lines(), std::vector<std::string>{"Stream OK 160x90@30"});
    }
}

TEST(DecodeLoop, WithoutPicturesItAsksForKeyframesAndSaysSoOncePerStatusChange) {
    Harness h;
    DecodeLoopTiming t;
    t.first_keyframe_ask_s = 0.05;
    t.keyframe_spacing_s = 0.02;
    h.start(t);
    ASSERT_TRUE(h.wait_for([&] { return h.keyframe_requests.load() >= 3; }));
    EXPECT_EQ(h.source->status.get(), WAITING_FOR_KEYFRAME);
    EXPECT_EQ(h.lines(), std::vector<std::string>{"waiting for video — is Serve to Vorodivor ON?"});
    // A receiver text in between makes the next request say it again.
    h.source->status.set("Connecting cam:1…");
    ASSERT_TRUE(h.wait_for([&] { return h.lines().size() == 2; }));
    EXPECT_EQ(h.source->status.get(), WAITING_FOR_KEYFRAME);
}

TEST(DecodeLoop, PreviewsAreThrottledButProgramGetsEveryFrameSharedWithTheSlot) {
    for (bool program : {false, true}) {
        SCOPED_TRACE(program ? "program" : "preview");
        Harness h;
        h.program = program;
        h.push_units(40);
        DecodeLoopTiming t;
        t.preview_interval_s = 60.0;  // one preview for the whole run
        h.start(t);
        ASSERT_TRUE(h.wait_for([&] { return h.buffer->depth() == 0; }));
        ASSERT_TRUE(h.wait_for([&] { return !program || h.camera_frames.load() == 40; }));
        h.stop->set();
        h.thread.join();
        const auto [frame, frame_id] = h.source->latest();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 160);
        EXPECT_EQ(frame->height, 90);
        EXPECT_EQ(frame_id, program ? 40 : 1);
        EXPECT_EQ(h.camera_frames.load(), program ? 40 : 0);
        if (program) {
            EXPECT_EQ(h.last_camera_frame, frame);  // the same object, not a copy
        }
        EXPECT_EQ(h.source->status.get(), "Stream OK");  // no handshake dimensions in this queue
    }
}

TEST(DecodeLoop, OutsizedPicturesAndQueueOverflowsAreShownUntilTheNextPicture) {
    // A phone whose parameter sets claim more than 4K: nothing decoded, one
    // notice, no keyframe requests for it; a stream of an allowed size then
    // brings pictures and the usual status back.
    {
        Harness h;
        h.program = true;
        h.buffer->set_dims(160, 90, 30);
        DecodeLoopTiming t;
        t.first_keyframe_ask_s = 0.05;
        t.keyframe_spacing_s = 0.02;
        t.notice_hold_s = 0.0;
        const auto big = encode_units("4112x32", 3);
        for (int round = 0; round < 3; ++round) h.buffer->push(TYPE_IDR, 0, big.at(0));
        h.start(t);
        const std::string refused = picture_too_large_text(4112, 32);
        ASSERT_TRUE(h.wait_for([&] { return h.source->status.get() == refused; }));
        ASSERT_TRUE(h.wait_for([&] { return h.buffer->depth() == 0; }));
        h.buffer->push(TYPE_IDR, 0, big.at(0));
        ASSERT_TRUE(h.wait_for([&] { return h.buffer->depth() == 0; }));
        EXPECT_EQ(h.source->latest().second, 0);
        EXPECT_EQ(h.camera_frames.load(), 0);
        EXPECT_EQ(h.keyframe_requests.load(), 0);
        EXPECT_EQ(h.lines(), std::vector<std::string>{refused});
        EXPECT_EQ(refused, "Picture too large · 4112x32 — set the phone to 4K or less");

        h.push_units(5);
        ASSERT_TRUE(h.wait_for([&] { return h.source->latest().second == 5; }));
        EXPECT_EQ(h.source->status.get(), "Stream OK 160x90@30");
        EXPECT_EQ(h.lines(), (std::vector<std::string>{refused, "Stream OK 160x90@30"}));
    }
    // A queue that ran over while the decoder was busy says so once.
    {
        Harness h;
        h.program = true;
        h.buffer->set_dims(160, 90, 30);
        const auto& units = stream_units();
        h.buffer->push(TYPE_IDR, 0, units.at(0));
        for (std::size_t i = 1; i <= FrameBuffer::DEFAULT_MAXLEN; ++i)
            h.buffer->push(TYPE_P, 0, units.at(i % 80));
        ASSERT_EQ(h.buffer->counters().overflows, 1u);
        DecodeLoopTiming t;
        t.notice_hold_s = 0.0;
        h.start(t);
        ASSERT_TRUE(h.wait_for([&] { return h.lines().size() == 1; }));
        EXPECT_EQ(h.lines().front(), QUEUE_OVERFLOW_TEXT);
        EXPECT_EQ(h.source->status.get(), QUEUE_OVERFLOW_TEXT);
        h.push_units(3);
        ASSERT_TRUE(h.wait_for([&] { return h.source->latest().second == 3; }));
        EXPECT_EQ(h.source->status.get(), "Stream OK 160x90@30");
    }
}

TEST(DecodeLoop, DamagedUnitGivesAFreshDecoderAResyncAndAKeyframeRequest) {
    Harness h;
    h.program = true;
    h.push_units(20, /*damaged_at=*/10);
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return h.keyframe_requests.load() >= 1; }));
    ASSERT_TRUE(h.wait_for([&] { return h.buffer->depth() == 0; }));
    EXPECT_TRUE(h.buffer->need_keyframe());
    EXPECT_EQ(h.source->latest().second, 10);
    // A new key unit is decoded by the fresh context.
    h.push_units(5);
    ASSERT_TRUE(h.wait_for([&] { return h.source->latest().second == 15; }));
}

}  // namespace
}  // namespace qv
