#pragma once
// What makes the simulator's stream cost what a phone's costs: the noise
// panel in the picture (TestPattern) and a phone's bit rate for the size.
// Phones send about 5 Mbit/s at 720p30; the encoder's rate control lands
// about a sixth under its target on this picture, so the target asked for
// is 6 Mbit/s at 720p30, in proportion to the pixel rate for other sizes
// (13.5 Mbit/s at 1080p30). Pure; any thread.
#include <cmath>

namespace qv::sim {

inline constexpr double PHONE_LIKE_KBPS_AT_720P30 = 6000.0;

inline int phone_like_bitrate_kbps(int width, int height, int fps) {
    const double pixel_rate = static_cast<double>(width) * height * fps;
    const double kbps = PHONE_LIKE_KBPS_AT_720P30 * pixel_rate / (1280.0 * 720.0 * 30.0);
    return static_cast<int>(std::lround(kbps / 100.0) * 100);
}

}  // namespace qv::sim
