#pragma once
// H.264 decoding for one source: an Annex-B parser and a decoder context
// (2 threads of the slice type, the low-delay flag when asked for), and
// conversion of the newest decoded picture straight from the decoder's YUV
// to what its users show: a packed BGR24 frame at the picture's own size or
// fitted into a canvas (the virtual camera's picture), and 32-bit preview
// pictures fitted into a preview box. Each is one pass of the scaler; a
// picture is never made at full size only to be reduced afterwards.
//
// Scaled pictures use the scaler's area filter, which averages the input
// each output pixel covers (what INTER_AREA does on BGR), on the YUV
// planes. Measured by bench_decode_cost on phone-like clips against
// INTER_AREA of the full-size BGR frame (the window's former previews):
// PSNR about 31 dB at tile size (200x112) and 36-44 dB at the Program
// view's (640x360), at a fifth to an eighth of the cost; of the scaler's
// filters the area filter comes closest to it (bilinear, bicubic,
// Gaussian and Lanczos lose 1 to 8 dB more).
// For the camera's 1080p -> 720p fit, chroma stays at the camera
// picture's 4:2:0 resolution, which is all a video application keeps of
// it.
//
// Decoder threads: two of the slice type. Measured by bench_decode_cost
// on phone-like clips: on a phone's one-slice stream the second has no
// work and changes neither CPU nor time per picture beyond the noise of a
// run; on a four-slice stream it took up to a fifth off a 1080p picture's
// time for more CPU. Frame threads put each picture out a unit late and
// cost a fifth to a half more CPU, so they are not used.
//
// Threads: an instance belongs to one thread, the source's decode thread,
// which calls every method; nothing in it is shared. The frames that
// to_bgr() returns are complete when returned and never written again, so
// they may be handed to any number of threads.
//
// Each access unit must arrive whole (as the queue hands them out): the
// parser is told so, and a unit's picture comes out of the very decode()
// call that fed it, with no unit held back waiting for the next one.
//
// Errors come back as result records; no exception leaves this class.
// After a failed decode() the context may hold broken reference pictures:
// the caller calls reset() (or makes a new instance) and goes on from the
// next key access unit with the parameter sets in front of it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BgrFrame.h"
#include "common/PreviewFrame.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace qv {

struct DecoderOpenResult {
    bool ok = false;
    std::string message;  // why the context could not be made; empty when ok
};

struct DecodeResult {
    bool ok = false;
    std::string message;  // what failed; empty when ok
    int pictures = 0;     // pictures this access unit completed (also counted when ok is false)
    // Set when the unit was refused, not decoded, because its parameter
    // sets describe a picture larger than the decoder takes (ok is false);
    // the claimed size is given.
    bool too_large = false;
    int claimed_width = 0;
    int claimed_height = 0;
};

struct BgrResult {
    bool ok = false;
    std::string message;
    BgrFramePtr frame;  // set when ok
};

struct PreviewResult {
    bool ok = false;
    std::string message;
    PreviewFramePtr frame;  // set when ok
};

// Where a converted picture goes: a canvas of canvas_width x canvas_height
// pixels with the picture scaled into the rectangle at (x, y) of width x
// height; the rest of the canvas is bars. The rectangle must lie inside
// the canvas.
struct PictureFit {
    int canvas_width = 0;
    int canvas_height = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PictureFit&) const = default;
};

// The decoder's threads. Slice threads share the slices of one picture and
// add no delay, but only a stream of several slices per picture gives the
// second one work; frame threads decode pictures side by side and put out
// each a picture late, which the low-delay flag rules out (the decoder then
// runs them as one). The app uses the default; benchmarks compare.
struct DecoderThreading {
    int count = 2;
    bool frames = false;
};

// What the open context actually runs with (the decoder may refuse threads).
struct DecoderSettings {
    int thread_count = 0;
    bool slice_threads = false;
    bool low_delay = false;
};

namespace detail {
struct ParserDeleter {
    void operator()(AVCodecParserContext* p) const;
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const;
};
struct FrameDeleter {
    void operator()(AVFrame* f) const;
};
struct PacketDeleter {
    void operator()(AVPacket* p) const;
};
struct SwsDeleter {
    void operator()(SwsContext* s) const;
};
}  // namespace detail

class H264Decoder {
public:
    static constexpr int THREAD_COUNT = 2;
    // The largest picture decoded: 4K (DCI 4096x2160 or UHD 3840x2160, in
    // either orientation). A phone is outside input, and a larger claim
    // would cost the decoder and every scaling after it far more than a
    // live source may (an SPS of 8192x8184 takes the virtual camera down
    // to a few pictures per second).
    static constexpr int MAX_PICTURE_SIDE = 4096;
    static constexpr long long MAX_PICTURE_PIXELS = 4096LL * 2160;
    static bool picture_size_allowed(int width, int height) {
        return width > 0 && height > 0 && width <= MAX_PICTURE_SIDE && height <= MAX_PICTURE_SIDE &&
               static_cast<long long>(width) * height <= MAX_PICTURE_PIXELS;
    }

    // Closed: reset() makes the first context.
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;
    H264Decoder(H264Decoder&&) noexcept;
    H264Decoder& operator=(H264Decoder&&) noexcept;

    // Makes a new parser and decoder context and drops the held picture.
    // Threads are asked for and, when the decoder refuses them, left out.
    // On failure the previous context (if any) stays in use.
    DecoderOpenResult reset(bool low_delay = true, DecoderThreading threading = {});
    bool is_open() const { return static_cast<bool>(_codec); }
    DecoderSettings settings() const;

    // Parses and decodes one whole access unit (Annex-B bytes). Pictures
    // that come out replace the held one, so afterwards the newest picture
    // of this unit is held; a unit that completes no picture leaves none.
    // ok is false when the decoder is not open or rejects the data. A unit
    // whose picture would be larger than picture_size_allowed() takes is
    // only parsed, never decoded (too_large).
    DecodeResult decode(const std::uint8_t* data, std::size_t size);

    // The picture held since the last decode(); sizes are 0 without one.
    bool has_picture() const { return _has_picture; }
    int width() const;
    int height() const;

    // Converts the held picture to a new BGR frame at its own size
    // (rows tightly packed, stride = width * 3). The picture stays held,
    // so calling it again makes another, equal frame. ok is false without
    // a picture or when the conversion fails.
    BgrResult to_bgr();
    // The same, fitted: a BGR frame of the canvas's size with the picture
    // scaled into its rectangle and black bars around it.
    BgrResult to_bgr(const PictureFit& fit);
    // A preview picture of the canvas's size with the picture scaled into
    // its rectangle and bars of the colour given (blue, green, red).
    PreviewResult to_preview(const PictureFit& fit, std::array<std::uint8_t, 3> bar_bgr);

    // Lets go of the held picture at once (for units not converted).
    void release_picture();

    // Scalers kept at once (a picture size and format to one output size
    // and format each; a fit made in two passes takes two): the camera
    // picture, a tile and the Program view, two each at most, and room for
    // a resize in between.
    // The least recently used goes first.
    static constexpr std::size_t MAX_SCALERS = 8;
    std::size_t scaler_count() const { return _scalers.size(); }

private:
    struct ScalerKey {
        int width = 0;
        int height = 0;
        int format = -1;
        int colorspace = -1;
        bool full_range = false;
        int out_width = 0;
        int out_height = 0;
        int out_format = -1;
        bool operator==(const ScalerKey&) const = default;
    };
    struct Scaler {
        ScalerKey key;
        std::unique_ptr<SwsContext, detail::SwsDeleter> context;
        std::uint64_t last_use = 0;
    };

    DecodeResult _send_packet(const std::uint8_t* data, int size);
    // The held picture's key for an output of out_width x out_height in
    // out_format; the message says why the picture cannot be converted.
    std::string _source_key(int out_width, int out_height, int out_format, ScalerKey* key) const;
    SwsContext* _scaler(const ScalerKey& key);
    // Converts the held picture into `out` (rows `stride` bytes apart),
    // `bytes_per_pixel` per pixel; empty on success, else what failed.
    std::string _convert(const ScalerKey& key, int bytes_per_pixel, std::uint8_t* out, std::size_t stride);
    std::string _convert_in_two_passes(const ScalerKey& key, std::uint8_t* out, std::size_t stride);

    std::unique_ptr<AVCodecParserContext, detail::ParserDeleter> _parser;
    std::unique_ptr<AVCodecContext, detail::CodecContextDeleter> _codec;
    std::unique_ptr<AVFrame, detail::FrameDeleter> _picture;  // newest decoded picture
    std::unique_ptr<AVFrame, detail::FrameDeleter> _scratch;  // receives the next one
    std::unique_ptr<AVPacket, detail::PacketDeleter> _packet;
    std::vector<Scaler> _scalers;  // at most MAX_SCALERS
    std::uint64_t _scaler_clock = 0;
    std::vector<std::uint8_t> _input;       // the unit with the zero padding the parser reads past
    std::vector<std::uint8_t> _padded_bgr;  // conversion target for widths the scaler overruns
    std::vector<std::uint8_t> _scaled_yuv;  // the picture at the output size, between two passes
    bool _has_picture = false;
};

}  // namespace qv
