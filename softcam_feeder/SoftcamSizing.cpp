// Sizing and placement of the camera's pictures, one for both ways of
// letterboxing them (with OpenCV or the plain fallback).
#include <algorithm>
#include <climits>
#include <cmath>

#include "softcam_feeder/SoftcamFrames.h"

namespace qv {

namespace {

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, where std::round would give 3 and 4.
double round_half_even(double x) {
    double lower = std::floor(x);
    double fraction = x - lower;
    if (fraction > 0.5) return lower + 1.0;
    if (fraction < 0.5) return lower;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

}  // namespace

// Spare bytes at the end are accepted; the product is formed in size_t because it can exceed int.
bool frame_is_whole(const BgrFrame& f) {
    return f.width > 0 && f.height > 0 &&
           f.data.size() >= static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height) * 3;
}

int snap4(double v) {
    if (!(v >= 4.0)) return 4;  // also NaN
    // Capping at INT_MAX first keeps the conversion defined for huge values; 1283.9 gives 1283,
    // then 1280.
    long long whole = static_cast<long long>(std::trunc(std::min(v, static_cast<double>(INT_MAX))));
    return static_cast<int>(whole - whole % 4);
}

// 640x480 into 1280x720: the scale is min(2, 1.5), the picture 960x720, placed at 160, 0.
LetterboxPlacement letterbox_placement(int w, int h, int width, int height) {
    double scale =
        std::min(static_cast<double>(width) / std::max(w, 1), static_cast<double>(height) / std::max(h, 1));
    int nw = static_cast<int>(std::clamp(round_half_even(w * scale), 1.0, static_cast<double>(width)));
    int nh = static_cast<int>(std::clamp(round_half_even(h * scale), 1.0, static_cast<double>(height)));
    return {(width - nw) / 2, (height - nh) / 2, nw, nh};
}

}  // namespace qv
