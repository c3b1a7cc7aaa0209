#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "softcam_feeder/SoftcamConstants.h"
#include "softcam_feeder/SoftcamFrames.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "softcam_feeder/tests/FakeSoftcamHarness.h"

namespace qv {
namespace {

using testing::solid_frame;

TEST(Snap4, RoundsDownToMultiplesOfFourAndAtLeastFour) {
    struct Case {
        double in;
        int out;
    };
    const Case cases[] = {
        {1280, 1280}, {720, 720}, {721, 720},         {723.9, 720},
        {7, 4},       {4, 4},     {3.9, 4},           {0, 4},
        {-5, 4},      {-0.5, 4},  {1e12, 2147483644}, {std::numeric_limits<double>::quiet_NaN(), 4},
    };
    for (const auto& c : cases) EXPECT_EQ(snap4(c.in), c.out) << c.in;
}

TEST(FeederInterval, OnePassPerFrameAndAtMostOneSecond) {
    struct Case {
        double fps;
        double interval_s;
    };
    const Case cases[] = {{30.0, 1.0 / 30},
                          {60.0, 1.0 / 60},
                          {1.0, 1.0},
                          {0.5, 1.0},
                          {0.0, 1.0},
                          {-3.0, 1.0},
                          {std::numeric_limits<double>::quiet_NaN(), 1.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(feeder_interval_s(c.fps), c.interval_s) << c.fps;
}

struct LetterboxCase {
    int w, h;
    LetterboxPlacement at;  // inside 1280 x 720
};

// Every output pixel inside the placement carries the source colour, every
// one outside is black.
void expect_letterboxed(const BgrFrame& out, const LetterboxPlacement& at, const cv::Vec3b& colour) {
    ASSERT_EQ(out.width, 1280);
    ASSERT_EQ(out.height, 720);
    int wrong_inside = 0, wrong_outside = 0;
    for (int y = 0; y < out.height; ++y) {
        const std::uint8_t* row = out.row(y);
        for (int x = 0; x < out.width; ++x) {
            const std::uint8_t* p = row + x * 3;
            bool inside = x >= at.x && x < at.x + at.width && y >= at.y && y < at.y + at.height;
            if (inside) {
                for (int c = 0; c < 3; ++c) wrong_inside += std::abs(p[c] - colour[c]) > 1;
            } else {
                wrong_outside += (p[0] | p[1] | p[2]) != 0;
            }
        }
    }
    EXPECT_EQ(wrong_inside, 0);
    EXPECT_EQ(wrong_outside, 0);
}

TEST(Letterbox, FitsEverySizeInto1280x720) {
    const LetterboxCase cases[] = {
        {1920, 1080, {0, 0, 1280, 720}},  {3840, 2160, {0, 0, 1280, 720}},
        {1080, 1920, {437, 0, 405, 720}},  // portrait: columns 0-436 and 842-1279 black
        {640, 480, {160, 0, 960, 720}},    // enlarged
        {2400, 1080, {0, 72, 1280, 576}}, {1281, 1440, {320, 0, 640, 720}},  // 640.5 rounds to the even 640
        {1283, 1440, {319, 0, 642, 720}},                                    // 641.5 rounds to 642
        {1, 1, {280, 0, 720, 720}},       {10000, 1, {0, 359, 1280, 1}},     // never thinner than one row
        {1279, 720, {0, 0, 1279, 720}},  // the odd leftover column goes to the right bar
    };
    const cv::Vec3b colour(10, 200, 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(letterbox_placement(c.w, c.h, 1280, 720), c.at);
        BgrFramePtr out = letterbox_bgr(solid_frame(c.w, c.h, colour[0], colour[1], colour[2]), 1280, 720);
        expect_letterboxed(*out, c.at, colour);
    }
}

TEST(Letterbox, ThreeToTwoReductionMatchesTheGeneralAreaFilter) {
    // The 1920x1080 case takes a path of its own; it must give what the
    // general area filter gives, on a picture where every pixel differs.
    for (auto [w, h, W, H] :
         {std::array{1920, 1080, 1280, 720}, std::array{960, 540, 640, 360}, std::array{6, 3, 4, 2}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto in = std::make_shared<BgrFrame>(w, h);
        cv::Mat m(h, w, CV_8UC3, in->data.data(), in->stride());
        cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
        BgrFramePtr fast = letterbox_bgr(in, W, H);
        cv::Mat reference;
        cv::resize(m, reference, cv::Size(W, H), 0, 0, cv::INTER_AREA);
        const cv::Mat got(H, W, CV_8UC3, const_cast<std::uint8_t*>(fast->data.data()), fast->stride());
        cv::Mat diff;
        cv::absdiff(got, reference, diff);
        double worst = 0;
        cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
        EXPECT_LE(worst, 1.0);  // float rounding in the general path
        EXPECT_LE(cv::countNonZero(diff.reshape(1)),
                  static_cast<int>(diff.total() / 100));  // and rarely even that
    }
}

TEST(Letterbox, FrameOfOutputSizeIsReturnedItself) {
    BgrFramePtr in = solid_frame(1280, 720, 1, 2, 3);
    EXPECT_EQ(letterbox_bgr(in, 1280, 720), in);
}

TEST(Letterbox, KeepsThePictureTheRightWayRound) {
    // Portrait frame: blue top-left quarter, red everywhere else.
    auto in = std::make_shared<BgrFrame>(1080, 1920);
    for (int y = 0; y < in->height; ++y) {
        for (int x = 0; x < in->width; ++x) {
            std::uint8_t* p = in->row(y) + x * 3;
            bool blue = x < 540 && y < 960;
            p[0] = blue ? 255 : 0;
            p[2] = blue ? 0 : 255;
        }
    }
    BgrFramePtr out = letterbox_bgr(in, 1280, 720);
    auto at = [&](int x, int y) { return out->row(y) + x * 3; };
    EXPECT_EQ(at(437 + 50, 50)[0], 255);   // top-left of the picture: blue
    EXPECT_EQ(at(841 - 50, 50)[2], 255);   // top-right: red
    EXPECT_EQ(at(437 + 50, 700)[2], 255);  // bottom-left: red
}

TEST(Letterbox, RefusesMalformedInput) {
    EXPECT_THROW(letterbox_bgr(nullptr, 1280, 720), std::invalid_argument);
    auto short_data = std::make_shared<BgrFrame>(1280, 720);
    short_data->data.resize(100);
    EXPECT_THROW(letterbox_bgr(short_data, 1280, 720), std::invalid_argument);
    EXPECT_THROW(letterbox_bgr(std::make_shared<BgrFrame>(0, 720), 1280, 720), std::invalid_argument);
    EXPECT_THROW(letterbox_bgr(solid_frame(4, 4, 0, 0, 0), 0, 720), std::invalid_argument);
}

TEST(IdleCard, DarkCardWithNameAndWaitingLine) {
    BgrFramePtr card = _make_idle_frame(1280, 720);
    ASSERT_EQ(card->width, 1280);
    ASSERT_EQ(card->height, 720);
    auto px = [&](int x, int y) { return card->row(y) + x * 3; };
    for (auto [x, y] : {std::pair{0, 0}, {1279, 0}, {0, 719}, {1279, 719}, {640, 100}}) {
        EXPECT_EQ(px(x, y)[0], 28);
        EXPECT_EQ(px(x, y)[1], 28);
        EXPECT_EQ(px(x, y)[2], 32);
    }
    // Bounding box of the pixels in a band that differ from the background.
    struct Box {
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, brightest = 0;
    };
    auto ink = [&](int x0, int x1, int y0, int y1) {
        Box b;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* p = px(x, y);
                if (p[0] == 28 && p[1] == 28 && p[2] == 32) continue;
                b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
                b.brightest = std::max<int>(b.brightest, p[0]);
            }
        }
        return b;
    };
    // Title: baseline at row 348 from column 480, drawn at blue 200.
    Box title = ink(0, 1280, 300, 365);
    EXPECT_NEAR(title.x0, 482, 4);
    EXPECT_LE(title.y1, 356);  // the tail of the Q
    EXPECT_NEAR(title.brightest, 200, 2);
    // Waiting line: baseline at row 388 from column 500, drawn at blue 140.
    Box waiting = ink(0, 1280, 366, 400);
    EXPECT_NEAR(waiting.x0, 501, 4);
    EXPECT_LE(waiting.y1, 394);  // the descenders of "g" and "p"
    EXPECT_NEAR(waiting.brightest, 140, 2);
    // The ellipsis: ink right after "Waiting for phone", all of it sitting on
    // the baseline (a missing glyph would be drawn as a tall '?').
    int words_end =
        500 + cv::getTextSize("Waiting for phone", cv::FONT_HERSHEY_SIMPLEX, 0.7, 1, nullptr).width;
    Box dots = ink(words_end + 1, 1280, 366, 400);
    ASSERT_GE(dots.x1, 0) << "no ellipsis drawn";
    EXPECT_GE(dots.y0, 382);
    EXPECT_LE(dots.y1, 390);
    EXPECT_GE(dots.x1 - dots.x0, 12);  // three dots, not one
    EXPECT_LT(ink(0, 1280, 0, 300).x1, 0);
    EXPECT_LT(ink(0, 1280, 400, 720).x1, 0);
}

TEST(IdleCard, DrawnForAnySize) {
    BgrFramePtr card = _make_idle_frame(320, 180);
    EXPECT_EQ(card->width, 320);
    EXPECT_EQ(card->height, 180);
    EXPECT_EQ(card->data.size(), 320u * 180 * 3);
}

}  // namespace
}  // namespace qv
