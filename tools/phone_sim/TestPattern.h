#pragma once
// Draws the simulated camera picture: colour bars that scroll sideways, a
// bouncing block and a caption with the phone's name, the frame number and
// the stream time, so a viewer can tell phones and frames apart. Works in
// the I420 planes directly, so no colour conversion runs per frame. Owned
// and called by the video thread only.
#include <cstdint>
#include <string>

#include "tools/phone_sim/I420Frame.h"

namespace qv::sim {

class TestPattern {
public:
    TestPattern(int width, int height, std::string name);

    // Draws picture number `frame_index` shown at `time_ms` into `out`
    // (which must have this pattern's size).
    void render(std::uint64_t frame_index, std::uint64_t time_ms, I420Frame& out) const;

    int width() const { return _width; }
    int height() const { return _height; }

private:
    int _width;
    int _height;
    std::string _name;
    int _bars_height;  // even; rows above show the bars, rows below the block lane
    // One row of bars twice over, so a scrolled row is one contiguous copy.
    std::vector<std::uint8_t> _bar_y, _bar_u, _bar_v;
};

}  // namespace qv::sim
