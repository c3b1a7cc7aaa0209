// The camera's pictures where the build has no OpenCV (a Windows build
// cross-compiled on Debian): the same sizing and placement, letterboxing
// with a plain area average, and the idle card as its background alone
// (there is no font to draw its two lines with).
#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "softcam_feeder/SoftcamFrames.h"

namespace qv {

namespace {

// How much of each source pixel along one axis falls into each output
// pixel when `in` pixels are spread over `out`: for output i, the source
// span [i * in / out, (i + 1) * in / out) with the partial pixels at its
// ends weighted by their share. Enlarging gives spans under one pixel,
// which take that pixel whole.
struct Span {
    int first = 0;
    std::vector<double> weights;  // sum 1
};

std::vector<Span> spans(int in, int out) {
    std::vector<Span> result(static_cast<std::size_t>(out));
    const double step = static_cast<double>(in) / out;
    for (int i = 0; i < out; ++i) {
        const double from = i * step;
        const double to = std::min<double>(in, from + step);
        Span& s = result[static_cast<std::size_t>(i)];
        s.first = std::min(in - 1, static_cast<int>(std::floor(from)));
        if (step <= 1.0) {
            s.weights = {1.0};
            continue;
        }
        for (int p = s.first; p < in && p < to; ++p) {
            const double share = std::min<double>(p + 1, to) - std::max<double>(p, from);
            s.weights.push_back(share / step);
        }
    }
    return result;
}

}  // namespace

BgrFramePtr letterbox_bgr(const BgrFramePtr& frame, int width, int height) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("letterbox: output size must be positive");
    if (!frame || !frame_is_whole(*frame)) throw std::invalid_argument("letterbox: malformed frame");
    if (frame->width == width && frame->height == height) return frame;
    const LetterboxPlacement at = letterbox_placement(frame->width, frame->height, width, height);
    auto out = std::make_shared<BgrFrame>(width, height);  // zero-filled: the black bars
    const std::vector<Span> across = spans(frame->width, at.width);
    const std::vector<Span> down = spans(frame->height, at.height);
    std::vector<double> row(static_cast<std::size_t>(frame->width) * 3);
    for (int y = 0; y < at.height; ++y) {
        // The source rows of this output row, weighted into one.
        std::fill(row.begin(), row.end(), 0.0);
        const Span& v = down[static_cast<std::size_t>(y)];
        for (std::size_t k = 0; k < v.weights.size(); ++k) {
            const std::uint8_t* src = frame->row(v.first + static_cast<int>(k));
            for (std::size_t i = 0; i < row.size(); ++i) row[i] += v.weights[k] * src[i];
        }
        std::uint8_t* dst = out->row(at.y + y) + static_cast<std::size_t>(at.x) * 3;
        for (int x = 0; x < at.width; ++x) {
            const Span& h = across[static_cast<std::size_t>(x)];
            for (int c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (std::size_t k = 0; k < h.weights.size(); ++k) {
                    sum +=
                        h.weights[k] * row[static_cast<std::size_t>(h.first + static_cast<int>(k)) * 3 + c];
                }
                dst[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
            }
        }
    }
    return out;
}

BgrFramePtr _make_idle_frame(int width, int height) {
    auto card = std::make_shared<BgrFrame>(std::max(width, 1), std::max(height, 1));
    for (std::size_t i = 0; i + 2 < card->data.size(); i += 3) {
        card->data[i] = 28;
        card->data[i + 1] = 28;
        card->data[i + 2] = 32;
    }
    return card;
}

}  // namespace qv
