#pragma once
// H.264 encoding of test-pattern pictures with libavcodec's libx264
// encoder: ultrafast preset, zerolatency tune, no B-frames, Annex-B output
// with the parameter sets repeated in front of every IDR. Every FFmpeg
// handle is owned by a unique_ptr. Owned and called by the video thread
// only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/phone_sim/I420Frame.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qv::sim {

struct EncoderSettings {
    int width = 1280;
    int height = 720;
    int fps = 30;
    int gop = 60;          // frames from one IDR to the next
    int bitrate_kbps = 0;  // 0: constant quality
    int threads = 1;       // slice threads
};

struct EncodedPicture {
    std::vector<std::uint8_t> annexb;  // the whole access unit, start codes included
    bool key = false;                  // an IDR picture
    std::int64_t pts = 0;              // in frames
};

class H264Encoder;

struct EncoderOpenResult {
    bool ok = false;
    std::string message;
    std::unique_ptr<H264Encoder> encoder;
};

struct EncodeResult {
    bool ok = false;
    std::string message;
    std::vector<EncodedPicture> pictures;  // what the encoder completed; one per picture with these settings
};

class H264Encoder {
    struct Key {
        explicit Key() = default;
    };

public:
    static EncoderOpenResult open(const EncoderSettings& settings);
    explicit H264Encoder(Key) {}
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Encodes one picture of the configured size; force_idr makes it an
    // IDR picture (with its parameter sets in front).
    EncodeResult encode(const I420Frame& picture, std::int64_t pts, bool force_idr);
    // Drains pictures still inside the encoder (none with zerolatency).
    EncodeResult flush();

    const EncoderSettings& settings() const { return _settings; }

private:
    struct CodecContextFree {
        void operator()(AVCodecContext* c) const;
    };
    struct FrameFree {
        void operator()(AVFrame* f) const;
    };
    struct PacketFree {
        void operator()(AVPacket* p) const;
    };

    EncodeResult _drain();

    EncoderSettings _settings;
    std::unique_ptr<AVCodecContext, CodecContextFree> _ctx;
    std::unique_ptr<AVFrame, FrameFree> _frame;
    std::unique_ptr<AVPacket, PacketFree> _packet;
};

// FFmpeg's text for an error code.
std::string av_error_text(int err);

}  // namespace qv::sim
