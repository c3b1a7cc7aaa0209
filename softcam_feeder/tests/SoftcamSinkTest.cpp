/*
 * Drives a camera sink directly, with no output thread, against the fake camera library. Each test
 * opens a sink from a chosen directory, then reads the fake's counters and last picture to see
 * what reached the library. The fake's state outlives a single test, so the fixture resets it
 * before and after each one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "softcam_feeder/SoftcamConstants.h"
#include "softcam_feeder/SoftcamSink.h"
#include "softcam_feeder/tests/FakeSoftcamHarness.h"

namespace qv {
namespace {

using testing::fake_softcam_dir;
using testing::FakeSoftcam;
using testing::solid_frame;

class SoftcamSinkTest : public ::testing::Test {
protected:
    void SetUp() override { fake.reset(); }
    void TearDown() override { fake.reset(); }
    FakeSoftcam& fake = FakeSoftcam::instance();
};

TEST_F(SoftcamSinkTest, SendsAtCameraSizeAndDeletesOnce) {
    // Both sides come back lowered, 1283 to 1280 and 721 to 720, so callers must go by the sink's
    // own width and height, not by what they asked for.
    SoftcamSinkOpenResult opened = SoftcamSink::open(1283, 721, 30.0, fake_softcam_dir());
    ASSERT_TRUE(opened.ok()) << opened.message;
    SoftcamSink& sink = *opened.sink;
    EXPECT_EQ(sink.width(), 1280);
    EXPECT_EQ(sink.height(), 720);
    EXPECT_EQ(fake.stats().creates, 1);

    // Another size is letterboxed before it goes out.
    EXPECT_TRUE(sink.send_bgr(solid_frame(1080, 1920, 10, 20, 30)).ok);
    auto pic = fake.last_picture();
    ASSERT_EQ(pic.width, 1280);
    ASSERT_EQ(pic.height, 720);
    auto sig = fake_softcam::frame_signature(pic.bgr.data(), pic.width, pic.height);
    // 1080 x 1920 is scaled by 720 / 1920 = 0.375 to 405 x 720, which leaves bars about 437 pixels
    // wide: the centre keeps the colour and the left is black.
    EXPECT_EQ(std::vector<int>(sig.centre, sig.centre + 3), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(std::vector<int>(sig.left, sig.left + 3), (std::vector<int>{0, 0, 0}));

    // A frame of the camera's size goes out from its own bytes.
    BgrFramePtr exact = solid_frame(1280, 720, 40, 50, 60);
    EXPECT_TRUE(sink.send_bgr(exact).ok);
    EXPECT_EQ(fake.stats().last_image_address, reinterpret_cast<std::uintptr_t>(exact->data.data()));
    const auto sent = fake.last_picture();
    // With both end iterators given, a difference in length fails too.
    EXPECT_TRUE(std::equal(sent.bgr.begin(), sent.bgr.end(), exact->data.begin(), exact->data.end()));

    sink.close();
    sink.close();
    EXPECT_FALSE(sink.is_open());
    EXPECT_FALSE(sink.send_bgr(exact).ok);
    auto stats = fake.stats();
    // The letterboxed picture and the exact one; the send after close never reached the library.
    EXPECT_EQ(stats.sends, 2);
    EXPECT_EQ(stats.deletes, 1);
    EXPECT_EQ(stats.live_cameras, 0);
    EXPECT_EQ(stats.bad_handle_calls, 0);
}

TEST_F(SoftcamSinkTest, DroppingAnOpenSinkDeletesItsCamera) {
    {
        SoftcamSinkOpenResult opened = SoftcamSink::open(1280, 720, 30.0, fake_softcam_dir());
        ASSERT_TRUE(opened.ok()) << opened.message;
    }
    // Nobody called close: the delete comes from the sink's destruction at the end of the block
    // above.
    EXPECT_EQ(fake.stats().deletes, 1);
    EXPECT_EQ(fake.stats().live_cameras, 0);
}

TEST_F(SoftcamSinkTest, MalformedFramesAreRefusedNotSent) {
    SoftcamSinkOpenResult opened = SoftcamSink::open(1280, 720, 30.0, fake_softcam_dir());
    ASSERT_TRUE(opened.ok()) << opened.message;
    auto short_data = std::make_shared<BgrFrame>(1280, 720);
    // The buffer now holds 3840 bytes, while the claimed size needs 2764800; sending it would read
    // far past the end.
    short_data->data.resize(1280 * 3);  // one row where 720 are claimed
    EXPECT_FALSE(opened.sink->send_bgr(short_data).ok);
    EXPECT_FALSE(opened.sink->send_bgr(nullptr).ok);
    EXPECT_EQ(fake.stats().sends, 0);
}

TEST_F(SoftcamSinkTest, OpenFailuresSayWhy) {
    testing::TempDir empty;
    testing::TempDir garbage;
    // The search finds this file by its name, so the failure comes later, at loading, and must not
    // be reported as a missing library.
    std::ofstream(garbage.path() / "softcam.dll") << "not a library";

    SoftcamSinkOpenResult missing = SoftcamSink::open(1280, 720, 30.0, empty.path());
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.message, "softcam.dll not found");

    SoftcamSinkOpenResult unloadable = SoftcamSink::open(1280, 720, 30.0, garbage.path());
    EXPECT_FALSE(unloadable.ok());
    EXPECT_FALSE(unloadable.message.empty());
    EXPECT_NE(unloadable.message, SOFTCAM_NOT_FOUND);
    EXPECT_NE(unloadable.message, SOFTCAM_CREATE_FAILED);

    SoftcamSinkOpenResult incomplete =
        SoftcamSink::open(1280, 720, 30.0, testing::fake_softcam_incomplete_dir());
    EXPECT_FALSE(incomplete.ok());
#ifndef _WIN32
    // The message has to name the function that the library lacks.
    EXPECT_NE(incomplete.message.find("scDeleteCamera"), std::string::npos) << incomplete.message;
#endif

    // Here the library loads and is complete, and only creating the camera fails; no camera may be
    // left behind.
    fake.fail_create(true);
    SoftcamSinkOpenResult refused = SoftcamSink::open(1280, 720, 30.0, fake_softcam_dir());
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.message, "scCreateCamera failed");
    EXPECT_EQ(fake.stats().live_cameras, 0);
}

}  // namespace
}  // namespace qv
