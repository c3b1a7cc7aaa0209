#pragma once
// H.264 decoding for one source: an Annex-B parser and a decoder context
// (2 threads of the slice type, the low-delay flag when asked for), and
// conversion of the newest decoded picture to a packed BGR24 frame.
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
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BgrFrame.h"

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
    DecoderOpenResult reset(bool low_delay = true);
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

    // Lets go of the held picture at once (for units not converted).
    void release_picture();

private:
    struct ScalerKey {
        int width = 0;
        int height = 0;
        int format = -1;
        int colorspace = -1;
        bool full_range = false;
        bool operator==(const ScalerKey&) const = default;
    };

    DecodeResult _send_packet(const std::uint8_t* data, int size);

    std::unique_ptr<AVCodecParserContext, detail::ParserDeleter> _parser;
    std::unique_ptr<AVCodecContext, detail::CodecContextDeleter> _codec;
    std::unique_ptr<AVFrame, detail::FrameDeleter> _picture;  // newest decoded picture
    std::unique_ptr<AVFrame, detail::FrameDeleter> _scratch;  // receives the next one
    std::unique_ptr<AVPacket, detail::PacketDeleter> _packet;
    std::unique_ptr<SwsContext, detail::SwsDeleter> _sws;  // kept while size and format stay
    ScalerKey _sws_key;
    std::vector<std::uint8_t> _input;       // the unit with the zero padding the parser reads past
    std::vector<std::uint8_t> _padded_bgr;  // conversion target for widths the scaler overruns
    bool _has_picture = false;
};

}  // namespace qv
