#include "companion/switcher/PreviewSizes.h"

#include <algorithm>

namespace qv {

PreviewPlacement preview_placement(int w, int h, int tw, int th) {
    const double scale =
        std::min(static_cast<double>(tw) / std::max(w, 1), static_cast<double>(th) / std::max(h, 1));
    PreviewPlacement p;
    p.nw = std::max(1, static_cast<int>(w * scale));
    p.nh = std::max(1, static_cast<int>(h * scale));
    p.x0 = (tw - p.nw) / 2;
    p.y0 = (th - p.nh) / 2;
    // (tw - nw) is never negative here, so "/" rounds down like div.
    return p;
}

}  // namespace qv
