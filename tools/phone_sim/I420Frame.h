#pragma once
// One planar 4:2:0 picture (Y plane, then U, then V, each tightly packed),
// the form the test pattern draws and the encoder takes. Width and height
// are even.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::sim {

struct I420Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> data;

    I420Frame() = default;
    I420Frame(int w, int h) : width(w), height(h), data(static_cast<std::size_t>(w) * h * 3 / 2) {}

    int chroma_width() const { return width / 2; }
    int chroma_height() const { return height / 2; }
    std::uint8_t* y() { return data.data(); }
    std::uint8_t* u() { return data.data() + static_cast<std::size_t>(width) * height; }
    std::uint8_t* v() { return u() + static_cast<std::size_t>(chroma_width()) * chroma_height(); }
    const std::uint8_t* y() const { return data.data(); }
    const std::uint8_t* u() const { return data.data() + static_cast<std::size_t>(width) * height; }
    const std::uint8_t* v() const { return u() + static_cast<std::size_t>(chroma_width()) * chroma_height(); }
};

}  // namespace qv::sim
