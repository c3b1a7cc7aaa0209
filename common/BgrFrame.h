#pragma once
// A decoded picture: 8-bit blue, green, red samples, rows top to bottom,
// tightly packed (row length = width * 3). Published once as
// std::shared_ptr<const BgrFrame> and never written again, so the decode
// thread, the virtual camera and the previews can all hold the same
// object without copying or locking its pixels.
#include <cstdint>
#include <memory>

#include "common/PixelBuffer.h"

namespace qv {

struct BgrFrame {
    int width = 0;
    int height = 0;
    PixelBytes data;  // width * height * 3 bytes

    BgrFrame() = default;
    // Every byte 0 (black).
    BgrFrame(int w, int h) : width(w), height(h), data(static_cast<std::size_t>(w) * h * 3, 0) {}
    // Bytes left as they come from the allocator, for a writer that fills
    // every one of them (a conversion, a copy): clearing them first would
    // only cost a pass over the whole picture.
    BgrFrame(int w, int h, ForOverwrite) : width(w), height(h), data(static_cast<std::size_t>(w) * h * 3) {}

    std::size_t stride() const { return static_cast<std::size_t>(width) * 3; }
    const std::uint8_t* row(int y) const { return data.data() + stride() * y; }
    std::uint8_t* row(int y) { return data.data() + stride() * y; }
};

using BgrFramePtr = std::shared_ptr<const BgrFrame>;

}  // namespace qv
