/*
 * Sizes the Program view and the tiles from their hosts' pixels, with lower limits so that a tiny
 * host still gives usable sizes.
 */
#include "companion/PreviewLayout.h"

#include <algorithm>

namespace qv {

PixelSize program_view_size(int host_w, int host_h) {
    const int hw = std::max(320, host_w - 8);
    const int hh = std::max(180, host_h - 8);
    int pw, ph;
    // A 1008 x 508 host leaves 1000 x 500, a ratio of 2.0, so the height decides and the width
    // becomes 888.
    if (static_cast<double>(hw) / hh > 16.0 / 9.0) {
        pw = static_cast<int>(hh * 16 / 9.0);  // height-bound
        ph = hh;
    } else {
        pw = hw;  // width-bound, exactly 16:9 included
        ph = static_cast<int>(hw * 9 / 16.0);
    }
    return {std::max(320, pw), std::max(180, ph)};
}

TileGridLayout tile_grid_layout(int host_w, int host_h, int n_sources) {
    const int sh = std::max(100, host_h - 16);
    const int sw = std::max(200, host_w - 24);
    const int n = std::max(1, n_sources);
    TileGridLayout g;
    g.columns = sw >= 900 ? 4 : sw >= 640 ? 3 : 2;
    g.rows = n > g.columns ? 2 : 1;
    g.cell_h = std::max(90 + 40, sh / g.rows - 8);
    const int th = std::max(90, std::min(160, g.cell_h - 44));
    // The column can make a tile narrower than 16:9: a 1000 x 400 host with 5 sources gives th 140
    // and tw min(248, 228) = 228.
    const int tw = std::max(160, std::min(static_cast<int>(th * 16 / 9.0), sw / g.columns - 16));
    g.tile = {tw, th};
    return g;
}

}  // namespace qv
