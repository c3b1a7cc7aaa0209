/*
 * Opens the codec once at construction and then takes access units one by one, copying each into a
 * reused packet, sending it and draining the pictures that are ready. The codec context lives
 * across calls, so units must come in stream order for later pictures to find their references.
 * Pictures are appended to the caller's list, which is not cleared.
 */
#pragma once
// A plain libavcodec H.264 decoder for the tests: one whole Annex-B access
// unit in, the decoded pictures' sizes and luma out. Single thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qv::sim::test {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> luma;  // width * height
};

class TestDecoder {
public:
    TestDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec) return;
        _ctx.reset(avcodec_alloc_context3(codec));
        _frame.reset(av_frame_alloc());
        _pkt.reset(av_packet_alloc());
        if (_ctx && _frame && _pkt && avcodec_open2(_ctx.get(), codec, nullptr) == 0) _ok = true;
    }
    bool ok() const { return _ok; }

    // Decodes one access unit; false when the decoder refused it.
    bool decode(const std::vector<std::uint8_t>& annexb, std::vector<DecodedPicture>& out) {
        if (!_ok) return false;
        // Allocates the zeroed padding that libavcodec requires behind the data, which a plain
        // vector does not have.
        if (av_new_packet(_pkt.get(), static_cast<int>(annexb.size())) < 0) return false;
        std::copy(annexb.begin(), annexb.end(), _pkt->data);
        const int sent = avcodec_send_packet(_ctx.get(), _pkt.get());
        // Released before the result is checked, so the packet is empty for the next call after a
        // refusal too.
        av_packet_unref(_pkt.get());
        if (sent < 0) return false;
        for (;;) {
            const int r = avcodec_receive_frame(_ctx.get(), _frame.get());
            // Wanting more input is the normal end of draining, so a call can succeed without
            // adding a picture.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) return false;
            DecodedPicture p;
            p.width = _frame->width;
            p.height = _frame->height;
            p.luma.resize(static_cast<std::size_t>(p.width) * p.height);
            for (int y = 0; y < p.height; ++y) {
                // Copied row by row because linesize may be larger than the width: at width 60 and
                // linesize 64, row 2 is read from 128 and written to 120.
                std::copy_n(_frame->data[0] + static_cast<std::ptrdiff_t>(y) * _frame->linesize[0], p.width,
                            p.luma.begin() + static_cast<std::ptrdiff_t>(y) * p.width);
            }
            out.push_back(std::move(p));
            av_frame_unref(_frame.get());
        }
        return true;
    }

private:
    struct CtxFree {
        void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    };
    struct FrameFree {
        void operator()(AVFrame* f) const { av_frame_free(&f); }
    };
    struct PacketFree {
        void operator()(AVPacket* p) const { av_packet_free(&p); }
    };
    std::unique_ptr<AVCodecContext, CtxFree> _ctx;
    std::unique_ptr<AVFrame, FrameFree> _frame;
    std::unique_ptr<AVPacket, PacketFree> _pkt;
    bool _ok = false;
};

}  // namespace qv::sim::test
