#pragma once
// A preview picture made for the window at the size it is shown at: 32
// bits per pixel, the bytes blue, green, red, 255 in memory order (the
// word 0xFFRRGGBB on a little-endian machine, the toolkit's own format for
// opaque pictures, so it is shown without a conversion), rows top to
// bottom, tightly packed (row length = width * 4). Made by a decode thread
// and published once as std::shared_ptr<const PreviewFrame>, never written
// again, so the UI thread shows it without copying or locking its pixels.
#include <cstdint>
#include <memory>

#include "common/PixelBuffer.h"

namespace qv {

struct PreviewFrame {
    int width = 0;
    int height = 0;
    PixelBytes data;  // width * height * 4 bytes

    PreviewFrame() = default;
    PreviewFrame(int w, int h, ForOverwrite)
        : width(w), height(h), data(static_cast<std::size_t>(w) * h * 4) {}

    std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
    const std::uint8_t* row(int y) const { return data.data() + stride() * y; }
    std::uint8_t* row(int y) { return data.data() + stride() * y; }
};

using PreviewFramePtr = std::shared_ptr<const PreviewFrame>;

}  // namespace qv
