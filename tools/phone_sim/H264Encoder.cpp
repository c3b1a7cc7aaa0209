/*
 * Turns I420 pictures into H.264 access units through libavcodec. A successful open hands over an
 * encoder holding one codec context, one frame and one packet, all reused for its whole life. Each
 * encode copies the planes into that frame, sends it and drains whatever packets are ready; flush
 * ends the input and drains the same way. Failures come back as a message with ok left false.
 */
#include "tools/phone_sim/H264Encoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/version.h>
}

namespace qv::sim {
namespace {

// Owns an option dictionary that avcodec_open2 may replace in place.
struct OptionDict {
    // avcodec_open2 takes out the entries it used and leaves the rest here, so the destructor
    // frees whatever remains on every return path.
    AVDictionary* d = nullptr;
    OptionDict() = default;
    OptionDict(const OptionDict&) = delete;
    OptionDict& operator=(const OptionDict&) = delete;
    ~OptionDict() { av_dict_free(&d); }
};

}  // namespace

std::string av_error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

void H264Encoder::CodecContextFree::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
void H264Encoder::FrameFree::operator()(AVFrame* f) const { av_frame_free(&f); }
void H264Encoder::PacketFree::operator()(AVPacket* p) const { av_packet_free(&p); }

H264Encoder::~H264Encoder() = default;

EncoderOpenResult H264Encoder::open(const EncoderSettings& s) {
    EncoderOpenResult result;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        result.message = "libavcodec has no libx264 encoder";
        return result;
    }
    // Key is private to the class, so make_unique can use the public constructor but other code
    // cannot. An early return below destroys enc, and its deleters free whatever was allocated.
    auto enc = std::make_unique<H264Encoder>(Key{});
    enc->_settings = s;
    enc->_ctx.reset(avcodec_alloc_context3(codec));
    enc->_frame.reset(av_frame_alloc());
    enc->_packet.reset(av_packet_alloc());
    if (!enc->_ctx || !enc->_frame || !enc->_packet) {
        result.message = "out of memory";
        return result;
    }
    AVCodecContext* c = enc->_ctx.get();
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so the pts given to encode counts frames.
    c->time_base = AVRational{1, s.fps};
    c->framerate = AVRational{s.fps, 1};
    c->gop_size = s.gop;
    c->keyint_min = s.gop;
    c->max_b_frames = 0;
    c->thread_count = s.threads;
    // Frame threading would hold pictures back while it fills its threads; slices split the work
    // within a single picture.
    c->thread_type = FF_THREAD_SLICE;
    if (s.bitrate_kbps > 0) {
        c->bit_rate = static_cast<std::int64_t>(s.bitrate_kbps) * 1000;
        c->rc_max_rate = c->bit_rate;
        // The buffer holds two frames' worth of bits, which bounds how far one picture can
        // overshoot: 6000 kbit/s at 30 fps gives 6000000 / 30 * 2 = 400000 bits.
        c->rc_buffer_size = static_cast<int>(c->bit_rate / s.fps * 2);
    }

    OptionDict opts;
    av_dict_set(&opts.d, "preset", "ultrafast", 0);
    av_dict_set(&opts.d, "tune", "zerolatency", 0);
    // An I picture asked for by the caller is a real IDR, not a recovery point.
    av_dict_set(&opts.d, "forced-idr", "1", 0);
    if (s.bitrate_kbps == 0) av_dict_set(&opts.d, "crf", "26", 0);
    // IDRs only where the group ends or the caller asks, so tests can count on them.
    av_dict_set(&opts.d, "x264-params", "scenecut=0:repeat-headers=1:annexb=1", 0);
    const int err = avcodec_open2(c, codec, &opts.d);
    if (err < 0) {
        result.message = "cannot open the H.264 encoder: " + av_error_text(err);
        return result;
    }

    AVFrame* f = enc->_frame.get();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = s.width;
    f->height = s.height;
    if (const int e = av_frame_get_buffer(f, 0); e < 0) {
        result.message = "cannot allocate a picture: " + av_error_text(e);
        return result;
    }
    result.ok = true;
    result.encoder = std::move(enc);
    return result;
}

EncodeResult H264Encoder::encode(const I420Frame& pic, std::int64_t pts, bool force_idr) {
    EncodeResult r;
    // The copy below takes its extents from pic, so a larger picture would write past the frame's
    // planes.
    if (pic.width != _settings.width || pic.height != _settings.height) {
        r.message = "picture size differs from the encoder's";
        return r;
    }
    AVFrame* f = _frame.get();
    // The encoder may still hold a reference to the buffer of the previous picture; this gives the
    // frame a fresh one in that case.
    if (const int e = av_frame_make_writable(f); e < 0) {
        r.message = "picture not writable: " + av_error_text(e);
        return r;
    }
    const std::uint8_t* planes[3] = {pic.y(), pic.u(), pic.v()};
    const int widths[3] = {pic.width, pic.chroma_width(), pic.chroma_width()};
    const int heights[3] = {pic.height, pic.chroma_height(), pic.chroma_height()};
    for (int p = 0; p < 3; ++p) {
        for (int row = 0; row < heights[p]; ++row) {
            // Copied row by row because linesize may exceed the plane width through alignment
            // padding, while the source rows are tightly packed.
            std::memcpy(f->data[p] + static_cast<std::ptrdiff_t>(row) * f->linesize[p],
                        planes[p] + static_cast<std::size_t>(row) * widths[p], widths[p]);
        }
    }
    f->pts = pts;
    f->pict_type = force_idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
    if (force_idr) {
        f->flags |= AV_FRAME_FLAG_KEY;
    } else {
        f->flags &= ~AV_FRAME_FLAG_KEY;
    }
#else
    f->key_frame = force_idr ? 1 : 0;
#endif
    if (const int e = avcodec_send_frame(_ctx.get(), f); e < 0) {
        r.message = "encoder refused a picture: " + av_error_text(e);
        return r;
    }
    return _drain();
}

EncodeResult H264Encoder::flush() {
    // AVERROR_EOF means the end was already signalled, so a repeated flush still succeeds. Once
    // flushed, the context takes no further pictures.
    if (const int e = avcodec_send_frame(_ctx.get(), nullptr); e < 0 && e != AVERROR_EOF) {
        EncodeResult r;
        r.message = "encoder refused to flush: " + av_error_text(e);
        return r;
    }
    return _drain();
}

EncodeResult H264Encoder::_drain() {
    EncodeResult r;
    AVPacket* pkt = _packet.get();
    for (;;) {
        const int e = avcodec_receive_packet(_ctx.get(), pkt);
        // EAGAIN means the encoder wants more input and EOF that it is fully drained; both end the
        // loop normally, possibly with no pictures.
        if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) break;
        if (e < 0) {
            r.message = "encoding failed: " + av_error_text(e);
            return r;
        }
        EncodedPicture p;
        // Copied out because the packet's buffer is released by the unref below.
        p.annexb.assign(pkt->data, pkt->data + pkt->size);
        p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        p.pts = pkt->pts;
        r.pictures.push_back(std::move(p));
        av_packet_unref(pkt);
    }
    r.ok = true;
    return r;
}

}  // namespace qv::sim
