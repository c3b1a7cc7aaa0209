#include <gtest/gtest.h>

#include "companion/PreviewLayout.h"

namespace qv {
namespace {

TEST(PreviewLayout, PreviewPlacement) {
    struct Case {
        int w, h, tw, th;
        PreviewPlacement want;
    };
    const Case cases[] = {
        {1280, 720, 200, 112, {199, 112, 0, 0}},  // one-pixel bar on the right
        {1280, 720, 209, 160, {209, 117, 0, 21}},
        {1280, 720, 284, 160, {284, 159, 0, 0}},  // one-pixel bar at the bottom
        {720, 1280, 160, 90, {50, 90, 55, 0}},
        {720, 1280, 320, 180, {101, 180, 109, 0}},
        {640, 480, 228, 140, {186, 140, 21, 0}},
        {1, 1, 160, 90, {90, 90, 35, 0}},
        {0, 0, 160, 90, {1, 1, 79, 44}},  // a degenerate picture still gives a box
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.tw << "x" << c.th);
        EXPECT_EQ(preview_placement(c.w, c.h, c.tw, c.th), c.want);
    }
}

TEST(PreviewLayout, ProgramViewSize) {
    struct Case {
        int host_w, host_h;
        PixelSize want;
    };
    const Case cases[] = {
        {700, 400, {692, 389}},   // width-bound
        {1000, 300, {519, 292}},  // height-bound
        {328, 188, {320, 180}},   // exactly 16:9 counts as width-bound
        {100, 50, {320, 180}},    // never below the minimum
        {0, 0, {320, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.host_w << "x" << c.host_h);
        EXPECT_EQ(program_view_size(c.host_w, c.host_h), c.want);
    }
}

TEST(PreviewLayout, TileGrid) {
    struct Case {
        int host_w, host_h, n;
        TileGridLayout want;
    };
    const Case cases[] = {
        {700, 300, 3, {3, 1, 276, {209, 160}}},
        {700, 300, 4, {3, 2, 134, {160, 90}}},
        {1000, 400, 5, {4, 2, 184, {228, 140}}},
        {924, 400, 1, {4, 1, 376, {209, 160}}},  // sw = 900: four columns
        {923, 400, 1, {3, 1, 376, {283, 160}}},  // sw = 899: three
        {500, 300, 0, {2, 1, 276, {222, 160}}},  // no sources still counts one
        {100, 50, 9, {2, 2, 130, {160, 90}}},    // floors everywhere
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.host_w << "x" << c.host_h << " n=" << c.n);
        EXPECT_EQ(tile_grid_layout(c.host_w, c.host_h, c.n), c.want);
    }
}

}  // namespace
}  // namespace qv
