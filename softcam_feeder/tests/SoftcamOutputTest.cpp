#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "softcam_feeder/SoftcamConstants.h"
#include "softcam_feeder/SoftcamFrames.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "softcam_feeder/tests/FakeSoftcamHarness.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::fake_softcam_dir;
using testing::FakeSoftcam;
using testing::frame_hash;
using testing::solid_frame;

// The name the system shows for a thread of this process, or absent once
// the thread has gone. Linux only; elsewhere always absent.
std::optional<std::string> thread_name(std::int64_t tid) {
#ifdef __linux__
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    if (!std::getline(comm, name)) return std::nullopt;
    return name;
#else
    return std::nullopt;
#endif
}

bool thread_gone(std::int64_t tid) {
    return eventually([&] { return !thread_name(tid).has_value(); });
}

class SoftcamOutputTest : public ::testing::Test {
protected:
    void SetUp() override { fake.reset(); }
    void TearDown() override { fake.reset(); }

    std::unique_ptr<SoftcamOutput> make_output(bool enabled = true) {
        auto out = std::make_unique<SoftcamOutput>(SOFTCAM_WIDTH, SOFTCAM_HEIGHT, SOFTCAM_FPS, enabled);
        out->set_program_dir(fake_softcam_dir());
        return out;
    }
    std::uint64_t last_hash() const {
        auto pic = fake.last_picture();
        return fake_softcam::picture_hash(pic.bgr.data(), pic.bgr.size());
    }
    bool sent_hash(std::uint64_t h) const {
        return eventually([&] { return last_hash() == h; });
    }
    bool sends_reach(std::int64_t n) const {
        return eventually([&] { return fake.stats().sends >= n; });
    }

    FakeSoftcam& fake = FakeSoftcam::instance();
    const std::uint64_t idle_hash = frame_hash(*_make_idle_frame(1280, 720));
};

TEST_F(SoftcamOutputTest, IdleCardThirtyTimesPerSecondFromStart) {
    testing::TempDir dir;
    const fs::path log = dir.path() / "camera.log";
    testing::ScopedEnv env("QV_FAKE_SOFTCAM_LOG", log.string());
    auto out = make_output();
    out->start();
    ASSERT_FALSE(out->error()) << *out->error();

    // Count the pictures the camera received in one second of its own clock.
    ASSERT_TRUE(eventually([&] {
        auto sends = testing::sends_of(testing::read_log(log));
        return sends.size() >= 2 && sends.back().t - sends.front().t >= 1.1;
    }));
    out->stop();
    auto lines = testing::read_log(log);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().kind, "create");
    EXPECT_EQ(lines.front().width, 1280);
    EXPECT_EQ(lines.front().height, 720);
    EXPECT_EQ(lines.back().kind, "delete");
    auto sends = testing::sends_of(lines);
    int in_first_second = 0;
    for (const auto& s : sends) {
        EXPECT_EQ(s.width, 1280);
        EXPECT_EQ(s.height, 720);
        EXPECT_EQ(s.hash, idle_hash);
        in_first_second += s.t < sends.front().t + 1.0;
    }
    EXPECT_GE(in_first_second, 15);
    EXPECT_LE(in_first_second, 31);
}

TEST_F(SoftcamOutputTest, LiveFrameReplacesIdleCardAndClearBringsItBack) {
    auto out = make_output();
    out->start();
    ASSERT_FALSE(out->error()) << *out->error();
    EXPECT_TRUE(sent_hash(idle_hash));

    // A phone-sized frame is letterboxed on the way out.
    out->set_live_frame(solid_frame(1920, 1080, 5, 120, 250));
    EXPECT_TRUE(sent_hash(frame_hash(*solid_frame(1280, 720, 5, 120, 250))));

    // A frame already at camera size is sent from its own bytes, pass after pass.
    BgrFramePtr exact = solid_frame(1280, 720, 90, 80, 70);
    out->set_live_frame(exact);
    ASSERT_TRUE(eventually([&] {
        return fake.stats().last_image_address == reinterpret_cast<std::uintptr_t>(exact->data.data());
    }));
    const auto sends = fake.stats().sends;
    EXPECT_TRUE(sends_reach(sends + 3));
    EXPECT_EQ(fake.stats().last_image_address, reinterpret_cast<std::uintptr_t>(exact->data.data()));

    out->clear_live();
    EXPECT_TRUE(sent_hash(idle_hash));
    out->stop();
}

TEST_F(SoftcamOutputTest, AFrameOfAnotherSizeIsFittedOnceAndItsFitSentAgain) {
    auto out = make_output();
    out->start();
    ASSERT_FALSE(out->error()) << *out->error();
    out->set_live_frame(solid_frame(1920, 1080, 5, 120, 250));
    EXPECT_TRUE(sent_hash(frame_hash(*solid_frame(1280, 720, 5, 120, 250))));
    const std::uintptr_t fitted_at = fake.stats().last_image_address;
    const auto sends = fake.stats().sends;
    ASSERT_TRUE(sends_reach(sends + 4));
    EXPECT_EQ(fake.stats().last_image_address, fitted_at);  // the same fitted picture, pass after pass
    EXPECT_EQ(out->counters().fitted, 1u);
    out->stop();
    const SoftcamCounters c = out->counters();
    EXPECT_EQ(c.frames_set, 1u);
    EXPECT_EQ(c.sent_new, 1u);
    EXPECT_GE(c.repeats, 4u);
    EXPECT_EQ(c.never_sent, 0u);
}

TEST_F(SoftcamOutputTest, FramesReplacedBeforeAnyPassTookThemAreCounted) {
    auto out = make_output();
    for (int i = 0; i < 3; ++i)
        out->set_live_frame(solid_frame(1280, 720, 1, 2, static_cast<unsigned char>(i)));
    EXPECT_EQ(out->counters().never_sent, 2u);  // nothing runs yet: the first two were never sent
    out->start();
    ASSERT_TRUE(sent_hash(frame_hash(*solid_frame(1280, 720, 1, 2, 2))));
    out->clear_live();
    ASSERT_TRUE(sent_hash(idle_hash));
    out->stop();
    const SoftcamCounters c = out->counters();
    EXPECT_EQ(c.frames_set, 3u);
    EXPECT_EQ(c.never_sent, 2u);  // the third was sent before it was cleared
    EXPECT_EQ(c.sent_new, 1u);
    EXPECT_GE(c.idle, 1u);
    EXPECT_EQ(c.passes, c.sent_new + c.repeats + c.idle);
}

TEST(SoftcamCatchWindow, APassWaitsOnlyForAPictureDueSoonFromASteadySource) {
    const double T = 1.0 / 30, W = T / 4;
    struct Case {
        const char* what;
        int run;
        double spacing, since_last;
        double wait;
    };
    const Case cases[] = {
        {"due in 5 ms: waits until the window after it", 10, T, T - 0.005, W},
        {"due in 2 ms", 10, T, T - 0.002, W},
        {"due just now", 10, T, T, W},
        {"2 ms overdue: the rest of the window", 10, T, T + 0.002, W - 0.002},
        {"overdue by more than the window", 10, T, T + W + 0.001, 0},
        {"due in 10 ms: beyond the window", 10, T, T - 0.010, 0},
        {"a slightly slower phone", 10, 1.0 / 29.97, 1.0 / 29.97 - 0.002, W},
        {"a 25 fps phone is never waited for", 10, 1.0 / 25, 1.0 / 25 - 0.002, 0},
        {"two frames are no rate yet", 2, T, T - 0.002, 0},
        {"a paused source", 10, T, 2 * T + 0.001, 0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(catch_wait_s(c.run, c.spacing, c.since_last, T, W), c.wait, 1e-9) << c.what;
    }
    EXPECT_EQ(catch_wait_s(10, T, T - 0.002, T, 0.0), 0) << "window off";
}

// The paced schedule: a pass woken late is made up by the next, so that
// wake-up delays never add up to a slower feeder; a pass moved by a catch
// wait, or far too late, puts the schedule at its own start.
TEST(SoftcamSchedule, PassesKeepToTheirPlacesUnlessMovedOrFarTooLate) {
    using namespace std::chrono;
    const auto T = duration_cast<steady_clock::duration>(microseconds(33333));
    const steady_clock::time_point due{seconds(100)};
    struct Case {
        const char* what;
        steady_clock::duration late;
        bool moved;
        steady_clock::time_point next;
    };
    const Case cases[] = {
        {"on time", {}, false, due + T},
        {"woke 0.4 ms late: made up", microseconds(400), false, due + T},
        {"woke 16 ms late: still made up", milliseconds(16), false, due + T},
        {"began 20 ms late: no burst after it", milliseconds(20), false, due + milliseconds(20) + T},
        {"moved 3 ms by a catch wait", milliseconds(3), true, due + milliseconds(3) + T},
    };
    for (const Case& c : cases) EXPECT_EQ(next_pass_due(due, due + c.late, T, c.moved), c.next) << c.what;

    // Ten seconds of passes, each woken up to 1 ms late: still 300 of them.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> late_us(0, 1000);
    auto at = due;
    for (int k = 0; k < 300; ++k) at = next_pass_due(at, at + microseconds(late_us(rng)), T, false);
    EXPECT_EQ(at, due + 300 * T);
}

// A sink that notes when each send came and what it carried; fed on arrival,
// or (paced) read at its own rate like the camera library.
class ArrivalSink : public CameraSink {
public:
    ArrivalSink(int w, int h, bool on_arrival = true) : _w(w), _h(h), _on_arrival(on_arrival) {}
    SoftcamSendResult send_bgr(const BgrFramePtr& frame) override {
        std::lock_guard lk(_lock);
        _sends.push_back({std::chrono::steady_clock::now(), frame ? frame->data[2] : -1});
        return {true, {}};
    }
    void close() override {}
    int width() const override { return _w; }
    int height() const override { return _h; }
    bool sends_on_arrival() const override { return _on_arrival; }
    std::string ready_text() const override { return "Camera ready · test"; }
    struct Send {
        std::chrono::steady_clock::time_point t;
        int red;  // the picture's red level; the idle card's first byte otherwise
    };
    std::vector<Send> sends() const {
        std::lock_guard lk(_lock);
        return _sends;
    }

private:
    const int _w, _h;
    const bool _on_arrival;
    mutable std::mutex _lock;
    std::vector<Send> _sends;
};

// A phone on a clock of the feeder's rate whose pictures arrive right at
// the feeder's passes, with a few milliseconds of jitter each way (decode
// times vary): the worst phase there is, as the feeder meets it live
// whenever the two clocks line up. A few waits move the passes just behind
// the pictures, and (but for the first ones, before the phone's rate is
// known) none is replaced before a pass takes it. Without the window the
// same run loses about a quarter.
TEST(SoftcamCatchWindowLive, PicturesArrivingAtThePassesAreWaitedForNotLost) {
    auto sink = std::make_shared<ArrivalSink>(64, 36, /*on_arrival=*/false);
    SoftcamOutput out(64, 36, SOFTCAM_FPS);
    out.set_sink_opener([&](int, int, double) { return CameraSinkOpenResult{sink, {}, "Softcam error"}; });
    out.start();
    ASSERT_FALSE(out.error());
    // The phone's clock starts at a pass: the passes keep their place, so
    // every later picture is due at one too.
    ASSERT_TRUE(eventually([&] { return sink->sends().size() >= 3; }));
    const auto period = std::chrono::microseconds(33333);
    const auto start = sink->sends().back().t + 10 * period;
    std::mt19937 jitter_rng(7);
    std::uniform_int_distribution<int> jitter_us(-4000, 4000);
    const int pictures = 90;
    // A picture this thread could only hand over late, so close behind the
    // one before that no 30 Hz output could send both, is the machine's
    // doing, not the output's: such pairs are allowed on top.
    std::uint64_t bunched = 0;
    auto last_set = std::chrono::steady_clock::time_point{};
    for (int k = 1; k <= pictures; ++k) {
        std::this_thread::sleep_until(start + k * period + std::chrono::microseconds(jitter_us(jitter_rng)));
        out.set_live_frame(solid_frame(64, 36, 0, 0, static_cast<unsigned char>(k)));
        const auto now = std::chrono::steady_clock::now();
        if (k > 1 && now - last_set < std::chrono::milliseconds(20)) ++bunched;
        last_set = now;
    }
    ASSERT_TRUE(eventually([&] { return out.counters().sent_new == pictures - out.counters().never_sent; }));
    out.stop();
    const SoftcamCounters got = out.counters();
    EXPECT_LE(got.never_sent, 3u + bunched);
    EXPECT_GE(got.caught, 1u);
}

// A steady source one of whose pictures comes too late for the catch
// window, so the output repeats the one before: the pictures after it
// still go out as they arrive, not held back behind the repeat's turn for
// as long as the source keeps its rate; and the output as a whole stays
// within its rate. At 10 per second, so that a turn is far longer than a
// loaded machine's wake-up delays.
TEST(SoftcamOutputOnArrival, ARepeatBeforeALatePictureHoldsNoLaterOneBack) {
    constexpr double FPS = 10;
    const auto period = std::chrono::milliseconds(100);
    auto sink = std::make_shared<ArrivalSink>(64, 36);
    SoftcamOutput out(64, 36, FPS);
    out.set_sink_opener([&](int, int, double) { return CameraSinkOpenResult{sink, {}, "Camera error"}; });
    out.start();
    ASSERT_FALSE(out.error());

    const int pictures = 24, late = 10;
    std::vector<std::chrono::steady_clock::time_point> stored(pictures + 1);
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    for (int k = 1; k <= pictures; ++k) {
        // Picture `late` comes 60 ms after its time: past the 25 ms window.
        auto due = start + k * period;
        if (k == late) due += std::chrono::milliseconds(60);
        std::this_thread::sleep_until(due);
        stored[k] = std::chrono::steady_clock::now();
        out.set_live_frame(solid_frame(64, 36, 0, 0, static_cast<unsigned char>(k)));
    }
    std::this_thread::sleep_for(period);
    const auto until = std::chrono::steady_clock::now();
    out.stop();
    const SoftcamCounters got = out.counters();
    EXPECT_GE(got.repeats, 1u);
    EXPECT_EQ(got.never_sent, 0u);

    // Each picture's first send, from its storing; those after the late one.
    const auto sends = sink->sends();
    std::vector<double> delays_ms;
    for (int k = late + 1; k <= pictures; ++k) {
        for (const auto& s : sends) {
            if (s.red != k) continue;
            delays_ms.push_back(std::chrono::duration<double, std::milli>(s.t - stored[k]).count());
            break;
        }
    }
    ASSERT_EQ(delays_ms.size(), static_cast<std::size_t>(pictures - late));
    std::sort(delays_ms.begin(), delays_ms.end());
    EXPECT_LT(delays_ms[delays_ms.size() / 2], 10.0) << "median delay after the repeat";

    // Never more than one send per interval on average, a burst of two aside.
    const double span_s = std::chrono::duration<double>(until - sends.front().t).count();
    EXPECT_LE(static_cast<double>(sends.size()), span_s * FPS + 2);
}

TEST_F(SoftcamOutputTest, FrameStoredBeforeStartIsTheFirstPicture) {
    testing::TempDir dir;
    const fs::path log = dir.path() / "camera.log";
    testing::ScopedEnv env("QV_FAKE_SOFTCAM_LOG", log.string());
    auto out = make_output();
    BgrFramePtr live = solid_frame(1280, 720, 1, 2, 3);
    out->set_live_frame(live);
    out->start();
    ASSERT_TRUE(sends_reach(1));
    out->stop();
    auto sends = testing::sends_of(testing::read_log(log));
    ASSERT_FALSE(sends.empty());
    EXPECT_EQ(sends.front().hash, frame_hash(*live));
}

TEST_F(SoftcamOutputTest, StopEndsTheThreadAndDeletesTheCameraOnce) {
    auto out = make_output();
    out->start();
    ASSERT_TRUE(out->running());
    ASSERT_TRUE(sends_reach(3));
    const std::int64_t feeder = fake.stats().last_sender_thread;

    out->stop();
    EXPECT_FALSE(out->running());
    auto stats = fake.stats();
    EXPECT_EQ(stats.creates, 1);
    EXPECT_EQ(stats.deletes, 1);
    EXPECT_EQ(stats.live_cameras, 0);
    EXPECT_EQ(stats.sends_in_progress, 0);
    EXPECT_TRUE(thread_gone(feeder));

    // Stopping again, in any state, changes nothing.
    out->stop();
    out->stop();
    EXPECT_EQ(fake.stats().deletes, 1);

    // A second start after stop opens a new camera and feeds it.
    out->start();
    ASSERT_FALSE(out->error()) << *out->error();
    EXPECT_TRUE(sends_reach(stats.sends + 3));
    out->stop();
    stats = fake.stats();
    EXPECT_EQ(stats.creates, 2);
    EXPECT_EQ(stats.deletes, 2);
    EXPECT_EQ(stats.bad_handle_calls, 0);
    EXPECT_EQ(stats.deletes_during_send, 0);
}

TEST_F(SoftcamOutputTest, StartWhileRunningReplacesTheCamera) {
    auto out = make_output();
    out->start();
    ASSERT_TRUE(sends_reach(1));
    const std::int64_t first_feeder = fake.stats().last_sender_thread;
    out->start();
    EXPECT_TRUE(thread_gone(first_feeder));
    auto stats = fake.stats();
    EXPECT_EQ(stats.creates, 2);
    EXPECT_EQ(stats.deletes, 1);
    EXPECT_EQ(stats.live_cameras, 1);
    EXPECT_TRUE(sends_reach(stats.sends + 2));
    out.reset();  // destruction stops
    EXPECT_EQ(fake.stats().live_cameras, 0);
    EXPECT_EQ(fake.stats().deletes_during_send, 0);
}

TEST_F(SoftcamOutputTest, StopNeverDeletesTheCameraDuringASend) {
    auto out = make_output();
    out->set_stop_wait_s(0.2);
    out->start();
    fake.hold_sends(true);
    ASSERT_TRUE(eventually([&] { return fake.stats().sends_in_progress == 1; }));
    const std::int64_t stuck = fake.stats().last_sender_thread;

    // The send does not return within the wait: stop lets the thread go and
    // leaves the camera to it.
    out->stop();
    EXPECT_FALSE(out->running());
    EXPECT_EQ(fake.stats().deletes, 0);

    // A new start meanwhile gets a camera of its own.
    out->start();
    ASSERT_FALSE(out->error()) << *out->error();
    EXPECT_EQ(fake.stats().creates, 2);

    fake.hold_sends(false);
    ASSERT_TRUE(eventually([&] { return fake.stats().deletes == 1; }));  // the first camera, by its thread
    out->stop();
    auto stats = fake.stats();
    EXPECT_EQ(stats.deletes, 2);
    EXPECT_EQ(stats.live_cameras, 0);
    EXPECT_EQ(stats.deletes_during_send, 0);
    EXPECT_EQ(stats.bad_handle_calls, 0);
    EXPECT_TRUE(thread_gone(stuck));
}

TEST_F(SoftcamOutputTest, OutputMayGoWhileItsThreadIsStuckInASend) {
    std::int64_t stuck = 0;
    {
        auto out = make_output();
        out->set_stop_wait_s(0.1);
        out->set_live_frame(solid_frame(640, 480, 1, 1, 1));
        out->start();
        fake.hold_sends(true);
        ASSERT_TRUE(eventually([&] { return fake.stats().sends_in_progress == 1; }));
        stuck = fake.stats().last_sender_thread;
    }
    EXPECT_EQ(fake.stats().deletes, 0);
    fake.hold_sends(false);
    EXPECT_TRUE(eventually([&] { return fake.stats().live_cameras == 0; }));
    EXPECT_EQ(fake.stats().deletes, 1);
    EXPECT_EQ(fake.stats().deletes_during_send, 0);
    EXPECT_TRUE(thread_gone(stuck));
}

TEST_F(SoftcamOutputTest, FeederThreadIsNamed) {
#ifndef __linux__
    GTEST_SKIP() << "thread names are read from /proc";
#endif
    auto out = make_output();
    out->start();
    ASSERT_TRUE(sends_reach(1));
    // Linux keeps the first 15 characters of "Quillmarsh-Softcam".
    EXPECT_EQ(thread_name(fake.stats().last_sender_thread), "Quillmarsh-Soft");
    out->stop();
}

TEST_F(SoftcamOutputTest, DisabledOutputOpensNothing) {
    auto out = make_output(false);
    out->start();
    EXPECT_FALSE(out->error());
    EXPECT_FALSE(out->running());
    EXPECT_EQ(fake.stats().creates, 0);
    out->set_live_frame(solid_frame(4, 4, 0, 0, 0));
    out->clear_live();
    out->stop();
}

TEST_F(SoftcamOutputTest, FailedStartsReportTheReasonAndRunNothing) {
    testing::TempDir empty;
    auto out = make_output();
    out->set_program_dir(empty.path());
    out->start();
    ASSERT_TRUE(out->error());
    EXPECT_EQ(*out->error(), "softcam.dll not found");
    EXPECT_FALSE(out->running());
    // The live slot works all the same.
    out->set_live_frame(solid_frame(1920, 1080, 1, 2, 3));
    out->clear_live();
    out->stop();
    EXPECT_EQ(*out->error(), "softcam.dll not found");  // stop leaves the reason

    // A start that succeeds clears the reason; a failing one after it
    // deletes the running camera and says why.
    out->set_program_dir(fake_softcam_dir());
    out->start();
    EXPECT_FALSE(out->error());
    EXPECT_TRUE(out->running());
    fake.fail_create(true);
    out->start();
    ASSERT_TRUE(out->error());
    EXPECT_EQ(*out->error(), "scCreateCamera failed");
    EXPECT_FALSE(out->running());
    EXPECT_EQ(fake.stats().live_cameras, 0);
}

TEST_F(SoftcamOutputTest, SnapshotFileHoldsTheNewestPicture) {
    testing::TempDir dir;
    const fs::path snapshot = dir.path() / "camera.ppm";
    testing::ScopedEnv env("QV_FAKE_SOFTCAM_SNAPSHOT", snapshot.string());
    auto out = make_output();
    out->start();
    ASSERT_TRUE(eventually([&] { return fs::exists(snapshot); }));
    out->stop();

    std::ifstream in(snapshot, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    EXPECT_EQ(magic, "P6");
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    EXPECT_EQ(max, 255);
    std::vector<unsigned char> rgb(1280u * 720 * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    ASSERT_TRUE(in);
    EXPECT_EQ(rgb[0], 32);  // the idle card's background, red first
    EXPECT_EQ(rgb[1], 28);
    EXPECT_EQ(rgb[2], 28);
    EXPECT_FALSE(fs::exists(snapshot.string() + ".tmp"));
}

}  // namespace
}  // namespace qv
