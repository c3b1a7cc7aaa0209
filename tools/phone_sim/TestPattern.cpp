#include "tools/phone_sim/TestPattern.h"

#include <algorithm>
#include <cstring>
#include <opencv2/imgproc.hpp>

namespace qv::sim {
namespace {

struct Yuv {
    std::uint8_t y, u, v;
};

// 75 % bars, studio range: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Yuv BARS[] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                        {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

void fill_rect(I420Frame& f, int x, int y, int w, int h, Yuv c) {
    x = std::clamp(x & ~1, 0, f.width);
    y = std::clamp(y & ~1, 0, f.height);
    w = std::clamp(w & ~1, 0, f.width - x);
    h = std::clamp(h & ~1, 0, f.height - y);
    for (int r = 0; r < h; ++r) std::memset(f.y() + static_cast<std::size_t>(y + r) * f.width + x, c.y, w);
    const int cw = f.chroma_width();
    for (int r = 0; r < h / 2; ++r) {
        const std::size_t off = static_cast<std::size_t>(y / 2 + r) * cw + x / 2;
        std::memset(f.u() + off, c.u, w / 2);
        std::memset(f.v() + off, c.v, w / 2);
    }
}

}  // namespace

TestPattern::TestPattern(int width, int height, std::string name, bool noise_panel)
    : _width(width), _height(height), _name(std::move(name)), _noise_panel(noise_panel) {
    if (_noise_panel) _panel = _noise_panel_layout(width, height);
    _bars_height = (height * 2 / 3) & ~1;
    const int cw = width / 2;
    _bar_y.resize(static_cast<std::size_t>(width) * 2);
    _bar_u.resize(static_cast<std::size_t>(cw) * 2);
    _bar_v.resize(static_cast<std::size_t>(cw) * 2);
    for (int x = 0; x < width * 2; ++x) {
        const int bar = (x % width) * 8 / width;
        _bar_y[x] = BARS[bar].y;
    }
    for (int x = 0; x < cw * 2; ++x) {
        const int bar = (x % cw) * 8 / cw;
        _bar_u[x] = BARS[bar].u;
        _bar_v[x] = BARS[bar].v;
    }
}

void TestPattern::render(std::uint64_t frame_index, std::uint64_t time_ms, I420Frame& f) const {
    const int cw = f.chroma_width();
    // The bars move 4 pixels per frame (2 chroma samples), wrapping round.
    const int shift_c = static_cast<int>((frame_index * 2) % static_cast<std::uint64_t>(cw));
    const int shift = shift_c * 2;
    for (int r = 0; r < _bars_height; ++r) {
        std::memcpy(f.y() + static_cast<std::size_t>(r) * _width, _bar_y.data() + shift, _width);
    }
    for (int r = 0; r < _bars_height / 2; ++r) {
        std::memcpy(f.u() + static_cast<std::size_t>(r) * cw, _bar_u.data() + shift_c, cw);
        std::memcpy(f.v() + static_cast<std::size_t>(r) * cw, _bar_v.data() + shift_c, cw);
    }
    fill_rect(f, 0, _bars_height, _width, _height - _bars_height, {40, 128, 128});
    if (_noise_panel) _draw_noise_panel(frame_index, f);

    // A block bouncing left and right in the lower lane, one lap every 4 s at 30 fps.
    const int lane = _height - _bars_height;
    const int block = std::max(2, std::min(lane - 4, _width / 8)) & ~1;
    const int travel = std::max(1, _width - block);
    const int pos = static_cast<int>((frame_index * 8) % static_cast<std::uint64_t>(travel * 2));
    const int bx = pos < travel ? pos : travel * 2 - pos;
    fill_rect(f, bx, _bars_height + (lane - block) / 2, block, block, {210, 90, 150});

    // Caption: a black box with white text, drawn on the luma plane only
    // (the box's chroma is neutral, so the text needs no colour).
    const double scale = std::max(0.35, _height / 720.0);
    const int thickness = std::max(1, static_cast<int>(scale * 2));
    const std::string line2 = "frame " + std::to_string(frame_index);
    char clock[48];
    std::snprintf(clock, sizeof clock, "%02llu:%02llu.%03llu  %dx%d",
                  static_cast<unsigned long long>(time_ms / 60000),
                  static_cast<unsigned long long>(time_ms / 1000 % 60),
                  static_cast<unsigned long long>(time_ms % 1000), _width, _height);
    int base = 0;
    const cv::Size s1 = cv::getTextSize(_name, cv::FONT_HERSHEY_SIMPLEX, scale * 1.2, thickness, &base);
    const cv::Size s2 = cv::getTextSize(line2, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base);
    const cv::Size s3 = cv::getTextSize(clock, cv::FONT_HERSHEY_SIMPLEX, scale * 0.8, thickness, &base);
    const int pad = static_cast<int>(12 * scale);
    const int box_w = std::max({s1.width, s2.width, s3.width}) + 2 * pad;
    const int box_h = s1.height + s2.height + s3.height + 4 * pad + base;
    fill_rect(f, pad, pad, box_w + 2, box_h + 2, {16, 128, 128});
    cv::Mat luma(_height, _width, CV_8UC1, f.y());
    int y = pad * 2 + s1.height;
    cv::putText(luma, _name, {pad * 2, y}, cv::FONT_HERSHEY_SIMPLEX, scale * 1.2, cv::Scalar(235), thickness,
                cv::LINE_AA);
    y += pad + s2.height;
    cv::putText(luma, line2, {pad * 2, y}, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(235), thickness,
                cv::LINE_AA);
    y += pad + s3.height;
    cv::putText(luma, clock, {pad * 2, y}, cv::FONT_HERSHEY_SIMPLEX, scale * 0.8, cv::Scalar(200), thickness,
                cv::LINE_AA);
}

namespace {

// splitmix64: 8 bytes of grain per step, seeded anew for each row.
std::uint64_t next_bits(std::uint64_t& s) {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// out[i] = shade[i] + row_offset + grain, the grain uniform in +-amp. The
// shades and amplitudes below keep every sum inside the studio range.
void grain_row(std::uint8_t* out, const std::int16_t* shade, int n, int row_offset, int amp,
               std::uint64_t seed) {
    for (int i = 0; i < n; i += 8) {
        std::uint64_t bits = next_bits(seed);
        const int m = std::min(8, n - i);
        for (int k = 0; k < m; ++k, bits >>= 8) {
            const int grain = ((static_cast<int>(bits & 0xff) - 128) * amp) >> 7;
            out[i + k] = static_cast<std::uint8_t>(shade[i + k] + row_offset + grain);
        }
    }
}

}  // namespace

// The panel covers the right part of the picture, clear of the caption:
// columns 1/2 to 15/16 and rows 1/8 to 7/8, about a third of the area. The
// surface is a shallow diagonal shade; the grain is uniform, +-28 in luma
// and +-8 in chroma, new in every frame.
TestPattern::NoisePanel TestPattern::_noise_panel_layout(int width, int height) {
    NoisePanel p;
    p.x0 = (width / 2) & ~1;
    p.y0 = (height / 8) & ~1;
    p.w = ((width * 15 / 16) & ~1) - p.x0;
    p.h = ((height * 7 / 8) & ~1) - p.y0;
    if (p.w <= 0 || p.h <= 0) return {};
    p.shade_y.resize(static_cast<std::size_t>(p.w));
    p.shade_u.resize(static_cast<std::size_t>(p.w / 2));
    p.shade_v.resize(static_cast<std::size_t>(p.w / 2));
    for (int i = 0; i < p.w; ++i) p.shade_y[i] = static_cast<std::int16_t>(70 + i * 80 / p.w);
    for (int i = 0; i < p.w / 2; ++i) {
        p.shade_u[i] = static_cast<std::int16_t>(118 + i * 12 / (p.w / 2));
        p.shade_v[i] = static_cast<std::int16_t>(136 - i * 12 / (p.w / 2));
    }
    return p;
}

void TestPattern::_draw_noise_panel(std::uint64_t frame_index, I420Frame& f) const {
    const NoisePanel& p = _panel;
    if (p.w <= 0) return;
    auto seed = [frame_index](std::uint64_t plane, int row) {
        return (frame_index * 0x9E3779B97F4A7C15ull) ^ (plane << 56) ^
               (static_cast<std::uint64_t>(row) * 0xBF58476D1CE4E5B9ull);
    };
    for (int r = 0; r < p.h; ++r) {
        grain_row(f.y() + static_cast<std::size_t>(p.y0 + r) * _width + p.x0, p.shade_y.data(), p.w,
                  r * 40 / p.h, 28, seed(0, r));
    }
    const int cw = f.chroma_width();
    for (int r = 0; r < p.h / 2; ++r) {
        const std::size_t off = static_cast<std::size_t>(p.y0 / 2 + r) * cw + p.x0 / 2;
        grain_row(f.u() + off, p.shade_u.data(), p.w / 2, r * 20 / p.h, 8, seed(1, r));
        grain_row(f.v() + off, p.shade_v.data(), p.w / 2, -r * 20 / p.h, 8, seed(2, r));
    }
}

}  // namespace qv::sim
