#include "companion/decode/H264Decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "companion/decode/AvcodecLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace qv {

namespace {
// libavcodec once loaded; only called where a decoder was opened, so it is.
const AvcodecLibrary& av() { return *avcodec_library(); }
}  // namespace

namespace detail {
void ParserDeleter::operator()(AVCodecParserContext* p) const { av().parser_close(p); }
void CodecContextDeleter::operator()(AVCodecContext* c) const { av().free_context(&c); }
void FrameDeleter::operator()(AVFrame* f) const { av_frame_free(&f); }
void PacketDeleter::operator()(AVPacket* p) const { av().packet_free(&p); }
void SwsDeleter::operator()(SwsContext* s) const { sws_freeContext(s); }
}  // namespace detail

namespace {

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// A unit without any slice (parameter sets or SEI alone) is refused by the
// decoder with "no frame", although it took the parameter sets in; that is
// no damage.
bool has_slice_nal(const std::uint8_t* d, std::size_t n) {
    for (std::size_t i = 0; i + 3 < n; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            const int type = d[i + 3] & 0x1f;
            if (type >= 1 && type <= 5) return true;
            i += 2;
        }
    }
    return false;
}

// The deprecated full-range formats are the plain ones plus a range flag;
// the scaler is given them that way so it takes the range from the flag.
int plain_format(int format, bool* full_range) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            *full_range = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            *full_range = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            *full_range = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            *full_range = true;
            return AV_PIX_FMT_YUV440P;
        default:
            return format;
    }
}

}  // namespace

H264Decoder::H264Decoder() = default;
H264Decoder::~H264Decoder() = default;
H264Decoder::H264Decoder(H264Decoder&&) noexcept = default;
H264Decoder& H264Decoder::operator=(H264Decoder&&) noexcept = default;

DecoderOpenResult H264Decoder::reset(bool low_delay, DecoderThreading threading) {
    std::string missing;
    if (!avcodec_library(&missing)) return {false, missing};
    const AVCodec* codec = av().find_decoder(AV_CODEC_ID_H264);
    if (!codec) return {false, "libavcodec has no H.264 decoder"};

    std::unique_ptr<AVCodecParserContext, detail::ParserDeleter> parser(av().parser_init(AV_CODEC_ID_H264));
    if (!parser) return {false, "libavcodec has no H.264 parser"};
    // Units arrive whole; without this the parser keeps each one until the
    // start of the next shows where it ends, a picture late.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;

    auto open = [&](bool threads, std::string* why) {
        std::unique_ptr<AVCodecContext, detail::CodecContextDeleter> ctx(av().alloc_context3(codec));
        if (!ctx) {
            *why = "out of memory for the decoder context";
            return ctx;
        }
        if (threads) {
            ctx->thread_count = std::max(1, threading.count);
            ctx->thread_type = threading.frames ? FF_THREAD_FRAME : FF_THREAD_SLICE;
        } else {
            ctx->thread_count = 1;
        }
        if (low_delay) ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // The decoder's own refusal, should its reading of the parameter
        // sets ever differ from the parser's; with room for the padding of
        // coded sizes to whole macroblocks and aligned strides.
        ctx->max_pixels = MAX_PICTURE_PIXELS / 8 * 9;
        const int rc = av().open2(ctx.get(), codec, nullptr);
        if (rc < 0) {
            *why = "cannot open the H.264 decoder: " + av_error_text(rc);
            ctx.reset();
        }
        return ctx;
    };
    std::string why;
    auto ctx = open(true, &why);
    if (!ctx) ctx = open(false, &why);
    if (!ctx) return {false, why};

    if (!_picture) _picture.reset(av_frame_alloc());
    if (!_scratch) _scratch.reset(av_frame_alloc());
    if (!_packet) _packet.reset(av().packet_alloc());
    if (!_picture || !_scratch || !_packet) return {false, "out of memory for decoder frames"};

    release_picture();
    _parser = std::move(parser);
    _codec = std::move(ctx);
    return {true, {}};
}

DecoderSettings H264Decoder::settings() const {
    if (!_codec) return {};
    return {_codec->thread_count, _codec->active_thread_type == FF_THREAD_SLICE,
            (_codec->flags & AV_CODEC_FLAG_LOW_DELAY) != 0};
}

void H264Decoder::release_picture() {
    if (_picture) av_frame_unref(_picture.get());
    _has_picture = false;
}

int H264Decoder::width() const { return _has_picture ? _picture->width : 0; }
int H264Decoder::height() const { return _has_picture ? _picture->height : 0; }

DecodeResult H264Decoder::decode(const std::uint8_t* data, std::size_t size) {
    if (!_codec) return {false, "decoder not open", 0};
    release_picture();
    if (size == 0) return {true, {}, 0};
    if (!data) return {false, "no data", 0};
    if (size > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        return {false, "access unit too large", 0};
    }

    // The parser and the bit readers behind it may read a little past the
    // end; the padding they expect is zeros.
    try {
        if (_input.size() < size + AV_INPUT_BUFFER_PADDING_SIZE)
            _input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
    } catch (const std::bad_alloc&) {
        return {false, "out of memory for the access unit", 0};
    }
    std::memcpy(_input.data(), data, size);
    std::memset(_input.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    const bool has_slice = has_slice_nal(data, size);
    const std::uint8_t* p = _input.data();
    int left = static_cast<int>(size);
    int pictures = 0;
    while (left > 0) {
        std::uint8_t* out = nullptr;
        int out_size = 0;
        const int used = av().parser_parse2(_parser.get(), _codec.get(), &out, &out_size, p, left,
                                            AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) return {false, "H.264 parser: " + av_error_text(used), pictures};
        p += used;
        left -= used;
        if (out_size > 0) {
            // The parser has read the slice headers against the parameter
            // sets: a picture too large is refused before anything of it is
            // allocated.
            if (_parser->width > 0 && _parser->height > 0 &&
                !picture_size_allowed(_parser->width, _parser->height)) {
                DecodeResult r{false, "picture too large", pictures};
                r.too_large = true;
                r.claimed_width = _parser->width;
                r.claimed_height = _parser->height;
                return r;
            }
            DecodeResult r = _send_packet(out, out_size);
            pictures += r.pictures;
            if (!r.ok) {
                if (!has_slice && pictures == 0) return {true, {}, 0};
                r.pictures = pictures;
                return r;
            }
        } else if (used == 0) {
            break;
        }
    }
    return {true, {}, pictures};
}

DecodeResult H264Decoder::_send_packet(const std::uint8_t* data, int size) {
    // Not reference-counted: the decoder copies what it keeps.
    _packet->data = const_cast<std::uint8_t*>(data);
    _packet->size = size;
    int pictures = 0;
    int rc = av().send_packet(_codec.get(), _packet.get());
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (rc < 0 && rc != AVERROR(EAGAIN)) break;
        for (;;) {
            const int got = av().receive_frame(_codec.get(), _scratch.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
            if (got < 0) {
                _packet->data = nullptr;
                _packet->size = 0;
                return {false, "H.264 decoder: " + av_error_text(got), pictures};
            }
            av_frame_unref(_picture.get());
            av_frame_move_ref(_picture.get(), _scratch.get());
            _has_picture = true;
            ++pictures;
        }
        // Full input queue: drained now, so the packet fits.
        if (rc != AVERROR(EAGAIN)) break;
        rc = av().send_packet(_codec.get(), _packet.get());
    }
    _packet->data = nullptr;
    _packet->size = 0;
    if (rc < 0) return {false, "H.264 decoder: " + av_error_text(rc), pictures};
    return {true, {}, pictures};
}

std::string H264Decoder::_source_key(int out_width, int out_height, int out_format, ScalerKey* key) const {
    if (!_has_picture) return "no decoded picture to convert";
    const AVFrame* pic = _picture.get();
    key->width = pic->width;
    key->height = pic->height;
    key->full_range = pic->color_range == AVCOL_RANGE_JPEG;
    key->format = plain_format(pic->format, &key->full_range);
    key->colorspace = pic->colorspace;
    key->out_width = out_width;
    key->out_height = out_height;
    key->out_format = out_format;
    if (!picture_size_allowed(key->width, key->height)) {
        return "decoded picture has no usable size";
    }
    return {};
}

SwsContext* H264Decoder::_scaler(const ScalerKey& key) {
    ++_scaler_clock;
    for (Scaler& s : _scalers) {
        if (s.key == key) {
            s.last_use = _scaler_clock;
            return s.context.get();
        }
    }
    // Same size in and out: the scaler takes its unscaled converters, for
    // which the filter does not matter. Otherwise the area filter; into a
    // preview with the colour worked out for every output pixel. Without
    // that the packed writer makes the colour at half the preview's width
    // from chroma scaled on its own, and a tile of a phone's noisy picture
    // came out at 31 dB against the exact area mean (46-47 dB with it); see
    // bench_decode_cost. (A 4:2:0 preview is scaled into 4:4:4 first, and
    // the unscaled conversion after it keeps that colour per pixel.)
    const bool same_size = key.out_width == key.width && key.out_height == key.height;
    const int filter = same_size                           ? SWS_BILINEAR
                       : key.out_format == AV_PIX_FMT_BGRA ? SWS_AREA | SWS_FULL_CHR_H_INT
                                                           : SWS_AREA;
    std::unique_ptr<SwsContext, detail::SwsDeleter> ctx(sws_getContext(
        key.width, key.height, static_cast<AVPixelFormat>(key.format), key.out_width, key.out_height,
        static_cast<AVPixelFormat>(key.out_format), filter, nullptr, nullptr, nullptr));
    if (!ctx) return nullptr;
    int* in_table = nullptr;
    int* out_table = nullptr;
    int in_full = 0, out_full = 0, brightness = 0, contrast = 0, saturation = 0;
    sws_getColorspaceDetails(ctx.get(), &in_table, &in_full, &out_table, &out_full, &brightness, &contrast,
                             &saturation);
    // Unknown matrices fall back to BT.601, as the stream's encoder meant.
    // YUV into YUV keeps its range: the pass after it reads it as the
    // source's.
    if (key.out_format == AV_PIX_FMT_YUV422P || key.out_format == AV_PIX_FMT_YUV444P)
        out_full = key.full_range ? 1 : 0;
    sws_setColorspaceDetails(ctx.get(), sws_getCoefficients(key.colorspace), key.full_range ? 1 : 0,
                             out_table, out_full, brightness, contrast, saturation);
    if (_scalers.size() >= MAX_SCALERS) {
        _scalers.erase(
            std::min_element(_scalers.begin(), _scalers.end(),
                             [](const Scaler& a, const Scaler& b) { return a.last_use < b.last_use; }));
    }
    _scalers.push_back({key, std::move(ctx), _scaler_clock});
    return _scalers.back().context.get();
}

// Scaling straight into packed BGR runs the scaler's packed-pixel writer,
// which costs more than the scaling itself (a phone-like 1080p picture into
// the camera's 720p: 3.3 ms, against 2.6 ms in two passes). So a 4:2:0
// picture is scaled into 4:2:2 at the output size first, and that is
// converted unscaled, by the SIMD converters. 4:2:2 keeps what the one
// pass keeps of the colour, chroma at half the output width with every
// output row its own; 4:2:0 there would halve the colour's rows and smear
// colour edges. Whole steps of 16 pixels only, where the unscaled
// converters write each row exactly.
//
// A preview keeps its colour per pixel (see _scaler): scaled into 4:4:4
// at its size first, then converted, which costs a fifth less than the one
// pass with the colour worked out per pixel, at any width, for the same
// picture (bench_decode_cost).
namespace {
bool two_passes_pay(int format, int width, int height, int out_width, int out_height, int out_format) {
    const bool down =
        out_width <= width && out_height <= height && (out_width != width || out_height != height);
    if (format != AV_PIX_FMT_YUV420P || !down) return false;
    if (out_format == AV_PIX_FMT_BGRA) return true;
    return out_format == AV_PIX_FMT_BGR24 && out_width % 16 == 0;
}
// The format between the two passes.
AVPixelFormat between_passes(int out_format) {
    return out_format == AV_PIX_FMT_BGRA ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV422P;
}
}  // namespace

std::string H264Decoder::_convert_in_two_passes(const ScalerKey& key, std::uint8_t* out, std::size_t stride) {
    const AVPixelFormat mid = between_passes(key.out_format);
    ScalerKey first = key;
    first.out_format = mid;
    ScalerKey second = key;
    second.width = key.out_width;
    second.height = key.out_height;
    second.format = mid;
    SwsContext* scale = _scaler(first);
    SwsContext* convert = _scaler(second);
    if (!scale || !convert) return "cannot convert this picture format";
    const std::size_t luma_stride = (static_cast<std::size_t>(key.out_width) + 63) / 64 * 64;
    const std::size_t chroma_width =
        static_cast<std::size_t>(key.out_width) / (mid == AV_PIX_FMT_YUV444P ? 1 : 2);
    const std::size_t chroma_stride = (chroma_width + 63) / 64 * 64;
    const std::size_t rows = static_cast<std::size_t>(key.out_height);
    try {
        const std::size_t need = (luma_stride + 2 * chroma_stride) * rows;
        if (_scaled_yuv.size() < need) _scaled_yuv.resize(need);
    } catch (const std::bad_alloc&) {
        return "out of memory for the conversion";
    }
    std::uint8_t* planes[4] = {_scaled_yuv.data(), _scaled_yuv.data() + luma_stride * rows,
                               _scaled_yuv.data() + (luma_stride + chroma_stride) * rows, nullptr};
    int plane_strides[4] = {static_cast<int>(luma_stride), static_cast<int>(chroma_stride),
                            static_cast<int>(chroma_stride), 0};
    const AVFrame* pic = _picture.get();
    if (sws_scale(scale, pic->data, pic->linesize, 0, key.height, planes, plane_strides) != key.out_height) {
        return "conversion failed";
    }
    std::uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
    int dst_stride[4] = {static_cast<int>(stride), 0, 0, 0};
    if (sws_scale(convert, planes, plane_strides, 0, key.out_height, dst, dst_stride) != key.out_height) {
        return "conversion failed";
    }
    return {};
}

std::string H264Decoder::_convert(const ScalerKey& key, int bytes_per_pixel, std::uint8_t* out,
                                  std::size_t stride) {
    if (stride > static_cast<std::size_t>(INT_MAX)) return "picture too wide to convert";
    if (two_passes_pay(key.format, key.width, key.height, key.out_width, key.out_height, key.out_format)) {
        return _convert_in_two_passes(key, out, stride);
    }
    SwsContext* sws = _scaler(key);
    if (!sws) return "cannot convert this picture format";
    const AVFrame* pic = _picture.get();
    // The unscaled SIMD converters for 4:2:0 and 4:2:2 work in steps of 16
    // pixels and size each row from the output stride: with a tight stride
    // and a width that is not a multiple of 16 they leave the last pixels
    // of a row unconverted. Such pictures go through a padded buffer and are
    // copied row by row. (The scaled writers go up to the width, storing at
    // most a few pixels past it: into the bars, which are drawn afterwards,
    // or, after the last row, into the block's slack.)
    const bool unscaled = key.out_width == key.width && key.out_height == key.height;
    const bool padded = unscaled && key.out_width % 16 != 0;
    std::uint8_t* target = out;
    std::size_t target_stride = stride;
    if (padded) {
        target_stride =
            (static_cast<std::size_t>(key.out_width + 15) / 16 * 16 * bytes_per_pixel + 63) / 64 * 64;
        try {
            const std::size_t need = target_stride * (static_cast<std::size_t>(key.out_height) + 1);
            if (_padded_bgr.size() < need) _padded_bgr.resize(need);
        } catch (const std::bad_alloc&) {
            return "out of memory for the conversion";
        }
        target = _padded_bgr.data();
    }
    if (target_stride > static_cast<std::size_t>(INT_MAX)) return "picture too wide to convert";
    std::uint8_t* dst[4] = {target, nullptr, nullptr, nullptr};
    int dst_stride[4] = {static_cast<int>(target_stride), 0, 0, 0};
    const int rows = sws_scale(sws, pic->data, pic->linesize, 0, key.height, dst, dst_stride);
    if (rows != key.out_height) return "conversion failed";
    if (padded) {
        const std::size_t row_bytes = static_cast<std::size_t>(key.out_width) * bytes_per_pixel;
        for (int y = 0; y < key.out_height; ++y) {
            std::memcpy(out + stride * y, target + target_stride * y, row_bytes);
        }
    }
    return {};
}

namespace {

bool fit_is_valid(const PictureFit& f) {
    return f.canvas_width > 0 && f.canvas_height > 0 && f.width > 0 && f.height > 0 && f.x >= 0 && f.y >= 0 &&
           f.x <= f.canvas_width - f.width && f.y <= f.canvas_height - f.height &&
           f.canvas_width <= INT_MAX / 4 / std::max(1, f.canvas_height);
}

// Paints everything of the canvas outside the picture's rectangle with
// one pixel value of `bpp` bytes.
void paint_bars(std::uint8_t* canvas, std::size_t stride, const PictureFit& f, const std::uint8_t* pixel,
                int bpp) {
    auto fill = [&](std::uint8_t* p, int pixels) {
        if (pixels <= 0) return;
        bool uniform = true;
        for (int c = 1; c < bpp; ++c) uniform = uniform && pixel[c] == pixel[0];
        if (uniform) {
            std::memset(p, pixel[0], static_cast<std::size_t>(pixels) * bpp);
            return;
        }
        for (int c = 0; c < bpp; ++c) p[c] = pixel[c];
        // Doubling copies: a run of n pixels in log2(n) memcpy calls.
        std::size_t done = bpp, total = static_cast<std::size_t>(pixels) * bpp;
        while (done < total) {
            const std::size_t n = std::min(done, total - done);
            std::memcpy(p + done, p, n);
            done += n;
        }
    };
    for (int y = 0; y < f.y; ++y) fill(canvas + stride * y, f.canvas_width);
    const int right = f.canvas_width - f.x - f.width;
    for (int y = f.y; y < f.y + f.height; ++y) {
        std::uint8_t* row = canvas + stride * y;
        fill(row, f.x);
        fill(row + static_cast<std::size_t>(f.x + f.width) * bpp, right);
    }
    for (int y = f.y + f.height; y < f.canvas_height; ++y) fill(canvas + stride * y, f.canvas_width);
}

}  // namespace

BgrResult H264Decoder::to_bgr() {
    if (!_has_picture) return {false, "no decoded picture to convert", nullptr};
    return to_bgr({_picture->width, _picture->height, 0, 0, _picture->width, _picture->height});
}

BgrResult H264Decoder::to_bgr(const PictureFit& fit) {
    ScalerKey key;
    if (std::string why = _source_key(fit.width, fit.height, AV_PIX_FMT_BGR24, &key); !why.empty()) {
        return {false, why, nullptr};
    }
    if (!fit_is_valid(fit)) return {false, "the picture does not fit its canvas", nullptr};
    std::shared_ptr<BgrFrame> frame;
    try {
        frame = std::make_shared<BgrFrame>(fit.canvas_width, fit.canvas_height, FOR_OVERWRITE);
    } catch (const std::bad_alloc&) {
        return {false, "out of memory for the BGR frame", nullptr};
    }
    const std::size_t stride = frame->stride();
    std::uint8_t* at = frame->data.data() + stride * fit.y + static_cast<std::size_t>(fit.x) * 3;
    if (std::string why = _convert(key, 3, at, stride); !why.empty()) return {false, "BGR " + why, nullptr};
    const std::uint8_t black[3] = {0, 0, 0};
    paint_bars(frame->data.data(), stride, fit, black, 3);
    return {true, {}, std::move(frame)};
}

PreviewResult H264Decoder::to_preview(const PictureFit& fit, std::array<std::uint8_t, 3> bar_bgr) {
    ScalerKey key;
    // BGRA: the bytes blue, green, red, alpha; with no alpha in the source
    // the scaler writes 255 there.
    if (std::string why = _source_key(fit.width, fit.height, AV_PIX_FMT_BGRA, &key); !why.empty()) {
        return {false, why, nullptr};
    }
    if (!fit_is_valid(fit)) return {false, "the picture does not fit its canvas", nullptr};
    std::shared_ptr<PreviewFrame> frame;
    try {
        frame = std::make_shared<PreviewFrame>(fit.canvas_width, fit.canvas_height, FOR_OVERWRITE);
    } catch (const std::bad_alloc&) {
        return {false, "out of memory for the preview", nullptr};
    }
    const std::size_t stride = frame->stride();
    std::uint8_t* at = frame->data.data() + stride * fit.y + static_cast<std::size_t>(fit.x) * 4;
    if (std::string why = _convert(key, 4, at, stride); !why.empty())
        return {false, "preview " + why, nullptr};
    const std::uint8_t bar[4] = {bar_bgr[0], bar_bgr[1], bar_bgr[2], 255};
    paint_bars(frame->data.data(), stride, fit, bar, 4);
    return {true, {}, std::move(frame)};
}

}  // namespace qv
