#include "softcam_feeder/SoftcamFrames.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "softcam_feeder/SoftcamConstants.h"

namespace qv {

namespace {

// The Hershey fonts cover printable ASCII only; OpenCV would draw any other
// character as '?'. The ellipsis becomes three full stops so that it is
// still drawn.
std::string hershey_text(std::string_view utf8) {
    static constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        if (utf8.substr(i, ELLIPSIS.size()) == ELLIPSIS) {
            out += "...";
            i += ELLIPSIS.size();
            continue;
        }
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Skip the rest of a multi-byte sequence and draw one '?' for it.
        out += '?';
        ++i;
        while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

cv::Mat wrap(const BgrFrame& f) {
    // OpenCV only reads through this header; the frame stays immutable.
    return cv::Mat(f.height, f.width, CV_8UC3, const_cast<std::uint8_t*>(f.data.data()), f.stride());
}

cv::Mat wrap(BgrFrame& f) { return cv::Mat(f.height, f.width, CV_8UC3, f.data.data(), f.stride()); }

// Area interpolation for an exact 3:2 reduction on both axes, the common
// 1920x1080 -> 1280x720 case: each output pixel covers 1.5 x 1.5 input
// pixels, so it is (2a + b) / 3 across and down, that is a weighted sum
// over nine pixels divided by 9, rounded to nearest (an exact half cannot
// occur). Gives the area filter's result at a fraction of the general
// path's cost, on the feeder thread, on every pass. The input's sides are
// multiples of 3, so the output's are even.
void area_reduce_3_to_2(const BgrFrame& src, std::uint8_t* dst, std::size_t dst_stride, int out_w,
                        int out_h) {
    const std::size_t row_bytes = src.stride();
    // Pairs of output rows are independent: stripes, which run side by side
    // only where the image library has a pool.
    cv::parallel_for_(
        cv::Range(0, out_h / 2),
        [&](const cv::Range& pairs) {
            std::vector<std::uint16_t> v0(row_bytes), v1(row_bytes);
            for (int pair = pairs.start; pair < pairs.end; ++pair) {
                const std::uint8_t* r0 = src.row(pair * 3);
                const std::uint8_t* r1 = r0 + row_bytes;
                const std::uint8_t* r2 = r1 + row_bytes;
                for (std::size_t i = 0; i < row_bytes; ++i) {
                    v0[i] = static_cast<std::uint16_t>(2 * r0[i] + r1[i]);
                    v1[i] = static_cast<std::uint16_t>(r1[i] + 2 * r2[i]);
                }
                for (int half = 0; half < 2; ++half) {
                    const std::uint16_t* v = half == 0 ? v0.data() : v1.data();
                    std::uint8_t* o = dst + dst_stride * (pair * 2 + half);
                    for (int ox = 0; ox < out_w; ox += 2, v += 9, o += 6) {
                        for (int c = 0; c < 3; ++c) {
                            o[c] = static_cast<std::uint8_t>((2 * v[c] + v[3 + c] + 4) / 9);
                            o[3 + c] = static_cast<std::uint8_t>((v[3 + c] + 2 * v[6 + c] + 4) / 9);
                        }
                    }
                }
            }
        },
        4);
}

}  // namespace

BgrFramePtr letterbox_bgr(const BgrFramePtr& frame, int width, int height) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("letterbox: output size must be positive");
    if (!frame || !frame_is_whole(*frame)) throw std::invalid_argument("letterbox: malformed frame");
    if (frame->width == width && frame->height == height) return frame;

    LetterboxPlacement at = letterbox_placement(frame->width, frame->height, width, height);
    auto out = std::make_shared<BgrFrame>(width, height);  // zero-filled: the black bars
    if (at.width * 3 == frame->width * 2 && at.height * 3 == frame->height * 2) {
        area_reduce_3_to_2(*frame, out->row(at.y) + static_cast<std::size_t>(at.x) * 3, out->stride(),
                           at.width, at.height);
        return out;
    }
    cv::Mat whole = wrap(*out);
    cv::Mat picture = whole(cv::Rect(at.x, at.y, at.width, at.height));
    // Resizing straight into the region avoids a second full-size copy;
    // OpenCV keeps the destination because its size and type already match.
    const std::uint8_t* expected = picture.data;
    cv::resize(wrap(*frame), picture, picture.size(), 0, 0, cv::INTER_AREA);
    if (picture.data != expected) {
        picture.copyTo(whole(cv::Rect(at.x, at.y, at.width, at.height)));
    }
    return out;
}

void run_image_library_on_calling_threads() { cv::setNumThreads(0); }

BgrFramePtr _make_idle_frame(int width, int height) {
    auto card = std::make_shared<BgrFrame>(std::max(width, 1), std::max(height, 1));
    cv::Mat m = wrap(*card);
    m.setTo(cv::Scalar(28, 28, 32));
    int cx = card->width / 2;
    int cy = card->height / 2;
    cv::putText(m, hershey_text(DEVICE_NAME), cv::Point(cx - 160, cy - 12), cv::FONT_HERSHEY_SIMPLEX, 1.0,
                cv::Scalar(200, 200, 210), 2, cv::LINE_AA);
    cv::putText(m, hershey_text(IDLE_WAITING_TEXT), cv::Point(cx - 140, cy + 28), cv::FONT_HERSHEY_SIMPLEX,
                0.7, cv::Scalar(140, 140, 150), 1, cv::LINE_AA);
    return card;
}

}  // namespace qv
