// Letterboxing as the camera sees it, whichever way the build resizes
// (OpenCV, or the plain fallback without it): the bars black, the picture
// where its placement says, a flat picture still flat, the same size
// passed through untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "softcam_feeder/SoftcamFrames.h"

namespace qv {
namespace {

BgrFramePtr flat(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    auto f = std::make_shared<BgrFrame>(w, h);
    for (std::size_t i = 0; i < f->data.size(); i += 3) {
        f->data[i] = b;
        f->data[i + 1] = g;
        f->data[i + 2] = r;
    }
    return f;
}

TEST(SoftcamLetterbox, BarsAreBlackAndAFlatPictureStaysFlat) {
    struct Case {
        int w, h;
    };
    for (const Case c :
         {Case{640, 480}, Case{1920, 1080}, Case{1080, 1920}, Case{100, 37}, Case{3000, 2000}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const BgrFramePtr out = letterbox_bgr(flat(c.w, c.h, 10, 120, 250), 1280, 720);
        ASSERT_EQ(out->width, 1280);
        ASSERT_EQ(out->height, 720);
        const LetterboxPlacement at = letterbox_placement(c.w, c.h, 1280, 720);
        int wrong = 0;
        for (int y = 0; y < 720; ++y) {
            for (int x = 0; x < 1280; ++x) {
                const std::uint8_t* p = out->row(y) + static_cast<std::size_t>(x) * 3;
                const bool inside = x >= at.x && x < at.x + at.width && y >= at.y && y < at.y + at.height;
                const std::uint8_t want[3] = {static_cast<std::uint8_t>(inside ? 10 : 0),
                                              static_cast<std::uint8_t>(inside ? 120 : 0),
                                              static_cast<std::uint8_t>(inside ? 250 : 0)};
                if (std::abs(p[0] - want[0]) > 1 || std::abs(p[1] - want[1]) > 1 ||
                    std::abs(p[2] - want[2]) > 1)
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    const BgrFramePtr same = flat(1280, 720, 1, 2, 3);
    EXPECT_EQ(letterbox_bgr(same, 1280, 720), same);
    EXPECT_THROW(letterbox_bgr(nullptr, 1280, 720), std::invalid_argument);
    EXPECT_THROW(letterbox_bgr(flat(4, 4, 0, 0, 0), 0, 720), std::invalid_argument);
}

TEST(SoftcamLetterbox, AnEdgeBetweenTwoHalvesStaysAtItsPlace) {
    // Left half black, right half white, shrunk to 0.64: the output
    // columns next to the edge, wholly inside one half, keep its value.
    auto f = std::make_shared<BgrFrame>(2000, 1000);
    for (int y = 0; y < 1000; ++y)
        for (int x = 1000; x < 2000; ++x) std::fill_n(f->row(y) + x * 3, 3, std::uint8_t{255});
    const BgrFramePtr out = letterbox_bgr(f, 1280, 720);
    const LetterboxPlacement at = letterbox_placement(2000, 1000, 1280, 720);
    const int mid = at.x + at.width / 2;
    const int row = at.y + at.height / 2;
    EXPECT_LE(out->row(row)[(mid - 3) * 3], 1);
    EXPECT_GE(out->row(row)[(mid + 2) * 3], 254);
}

}  // namespace
}  // namespace qv
