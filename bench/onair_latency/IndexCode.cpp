/*
 * Writes a number into a picture as three grey areas and recovers it from the areas' mean colours.
 * draw_index splits the number into three groups of three bits and paints each as one of eight
 * greys; read_index finds the nearest grey for each area and joins the bits again. Both sides rely
 * on the same level constants and bit order, so a change to one must be made in the other. Nothing
 * is kept between calls.
 */
#include "bench/onair_latency/IndexCode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qv::bench {
namespace {

constexpr int LEVELS = 1 << INDEX_BITS_PER_AREA;
constexpr int LEVEL_BASE = 16;
constexpr int LEVEL_STEP = 32;  // full-range grey 16, 48, ..., 240
constexpr int TOLERANCE = 12;   // well inside half a step

int level_grey(int level) { return LEVEL_BASE + LEVEL_STEP * level; }

// Studio-range luma of a full-range grey, as the decoder's conversion
// expects it back.
std::uint8_t grey_luma(int grey) { return static_cast<std::uint8_t>(std::lround(16 + grey * 219.0 / 255.0)); }

// Edges are widened to even numbers because a chroma sample covers two by two pixels: x from 5 to
// 9 becomes 4 to 10. Chroma 128 is neutral, which leaves pure grey.
void fill_grey(sim::I420Frame& f, int x0, int y0, int x1, int y1, int grey) {
    x0 = std::clamp(x0 & ~1, 0, f.width);
    y0 = std::clamp(y0 & ~1, 0, f.height);
    x1 = std::clamp((x1 + 1) & ~1, x0, f.width);
    y1 = std::clamp((y1 + 1) & ~1, y0, f.height);
    const std::uint8_t luma = grey_luma(grey);
    for (int y = y0; y < y1; ++y)
        std::memset(f.y() + static_cast<std::size_t>(y) * f.width + x0, luma, x1 - x0);
    const int cw = f.chroma_width();
    for (int y = y0 / 2; y < y1 / 2; ++y) {
        const std::size_t off = static_cast<std::size_t>(y) * cw + x0 / 2;
        std::memset(f.u() + off, 128, (x1 - x0) / 2);
        std::memset(f.v() + off, 128, (x1 - x0) / 2);
    }
}

// The nearest level of a region and how far its means are from it.
struct Reading {
    int level = 0;
    int error = 0;
};

// The level comes from the mean of the three channels, the error from the worst single channel, so
// a tinted area is refused: 48, 48, 80 gives level 1 (grey 48) with error 32.
Reading read_region(const RegionMean& m) {
    const double mean = (m[0] + m[1] + m[2]) / 3.0;
    const int level =
        std::clamp(static_cast<int>(std::lround((mean - LEVEL_BASE) / LEVEL_STEP)), 0, LEVELS - 1);
    int error = 0;
    for (int c : m) error = std::max(error, std::abs(c - level_grey(level)));
    return {level, error};
}

}  // namespace

void draw_index(sim::I420Frame& f, int index) {
    const int w = f.width;
    const int h = f.height;
    // The second modulo brings negative numbers into range: -1 becomes 511.
    const int code = ((index % INDEX_MODULO) + INDEX_MODULO) % INDEX_MODULO;
    // Lowest bits in the centre, highest at the bottom: 300 = 4 + 5 * 8 + 4 * 64 gives levels 4, 5
    // and 4.
    const int centre = code & (LEVELS - 1);
    const int top = (code >> INDEX_BITS_PER_AREA) & (LEVELS - 1);
    const int bottom = (code >> (2 * INDEX_BITS_PER_AREA)) & (LEVELS - 1);
    // The record averages the middle quarter and the outer sixteenth rows;
    // each area reaches a thirty-second further.
    const int mx = w / 32;
    const int my = h / 32;
    fill_grey(f, 3 * w / 8 - mx, 3 * h / 8 - my, 5 * w / 8 + mx, 5 * h / 8 + my, level_grey(centre));
    fill_grey(f, 0, 0, w, h / 16 + my, level_grey(top));
    fill_grey(f, 0, h - h / 16 - my, w, h, level_grey(bottom));
}

std::optional<int> read_index(const RegionMean& centre, const RegionMean& top, const RegionMean& bottom) {
    const Reading c = read_region(centre);
    const Reading t = read_region(top);
    const Reading b = read_region(bottom);
    if (c.error > TOLERANCE || t.error > TOLERANCE || b.error > TOLERANCE) return std::nullopt;
    return c.level | (t.level << INDEX_BITS_PER_AREA) | (b.level << (2 * INDEX_BITS_PER_AREA));
}

int level_error(const RegionMean& centre, const RegionMean& top, const RegionMean& bottom) {
    return std::max({read_region(centre).error, read_region(top).error, read_region(bottom).error});
}

}  // namespace qv::bench
