#pragma once
// The arithmetic that sizes the Program view and the tiles from the
// window's current geometry, and (from the switcher, whose decode threads
// make the previews) the letterbox placement of a picture in a preview
// box. Pure functions; all sizes are integer pixels and every "integer
// part" truncates, as the layout rules want.
#include "companion/switcher/PreviewSizes.h"

namespace qv {

struct PixelSize {
    int w = 0;
    int h = 0;
    bool operator==(const PixelSize&) const = default;
};

// Program view size for a Program host of host_w x host_h.
PixelSize program_view_size(int host_w, int host_h);

struct TileGridLayout {
    int columns = 0;
    int rows = 0;  // rows meant to fit in view (1 or 2)
    int cell_h = 0;
    PixelSize tile;
    bool operator==(const TileGridLayout&) const = default;
};

// Tile grid for a tile host of host_w x host_h showing n_sources tiles.
TileGridLayout tile_grid_layout(int host_w, int host_h, int n_sources);

}  // namespace qv
