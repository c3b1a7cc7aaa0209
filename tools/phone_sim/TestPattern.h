#pragma once
// Draws the simulated camera picture: colour bars that scroll sideways, a
// bouncing block and a caption with the phone's name, the frame number and
// the stream time, so a viewer can tell phones and frames apart. Works in
// the I420 planes directly, so no colour conversion runs per frame. Owned
// and called by the video thread only.
//
// With the noise panel, a part of the picture shows a shaded surface under
// fresh grain in every frame, as a camera sensor gives it: an encoder then
// spends bits and a decoder work on it as on a real phone's picture, where
// flat bars alone would compress to almost nothing. The grain of a frame
// depends only on its number, so a frame is still drawn the same every time.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/phone_sim/I420Frame.h"

namespace qv::sim {

class TestPattern {
public:
    TestPattern(int width, int height, std::string name, bool noise_panel = false);

    // Draws picture number `frame_index` shown at `time_ms` into `out`
    // (which must have this pattern's size).
    void render(std::uint64_t frame_index, std::uint64_t time_ms, I420Frame& out) const;

    int width() const { return _width; }
    int height() const { return _height; }
    bool noise_panel() const { return _noise_panel; }

private:
    // Where the panel lies (even coordinates) and its shading, per column.
    struct NoisePanel {
        int x0 = 0, y0 = 0, w = 0, h = 0;
        std::vector<std::int16_t> shade_y, shade_u, shade_v;
    };
    static NoisePanel _noise_panel_layout(int width, int height);
    void _draw_noise_panel(std::uint64_t frame_index, I420Frame& f) const;

    int _width;
    int _height;
    std::string _name;
    bool _noise_panel;
    int _bars_height;  // even; rows above show the bars, rows below the block lane
    // One row of bars twice over, so a scrolled row is one contiguous copy.
    std::vector<std::uint8_t> _bar_y, _bar_u, _bar_v;
    NoisePanel _panel;
};

}  // namespace qv::sim
