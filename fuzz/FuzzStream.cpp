// The phone's media stream as the receiver reads it, from any bytes: the
// handshake, then packets handed to the queues by the receiver's own rules
// (hand_over_packet), while the decode thread's and the microphone's side
// take from them. The queues get small bounds, so that overflows, resyncs
// and the parameter-set prefix are all reached; their bounds are checked
// after every packet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zt6s/AudioBuffer.h"
#include "zt6s/FrameBuffer.h"
#include "zt6s/ReceiverLoop.h"
#include "zt6s/StreamFormat.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    FrameBuffer video(4, 4096);
    AudioBuffer audio(2048);
    if (in.size() < HANDSHAKE_SIZE) return 0;
    const auto magic = in.first(MAGIC.size());
    (void)format_bytes_literal(magic);  // the "bad magic" text is made of whatever came
    if (!is_stream_magic(magic)) return 0;
    const auto hs = parse_handshake_fields(in.subspan(MAGIC.size(), HANDSHAKE_SIZE - MAGIC.size()));
    if (!hs) std::abort();
    video.set_dims(hs->width, hs->height, hs->fps);
    audio.clear();
    (void)stream_ok_text(hs->width, hs->height, hs->fps, hs->version);
    in = in.subspan(HANDSHAKE_SIZE);

    int packet = 0;
    // The queue holds at most its byte bound plus one unit (a key unit may
    // exceed the bound alone), and that unit may have come packets ago.
    std::size_t largest_unit = 0;
    while (auto h = parse_packet_header(in)) {
        in = in.subspan(PACKET_HEADER_SIZE);
        if (h->size > MAX_PAYLOAD_SIZE) return 0;  // "frame too large": the connection ends
        if (h->size > in.size()) return 0;         // "socket closed" in the middle of a payload
        if (h->type == TYPE_P || h->type == TYPE_IDR)
            largest_unit = std::max<std::size_t>(largest_unit, h->size);
        hand_over_packet(h->type, h->pts_ms, SharedBytes::copy_of(in.first(h->size)), video, audio);
        in = in.subspan(h->size);
        if (video.bytes() > video.max_bytes() + largest_unit || video.depth() > video.max_units())
            std::abort();
        if (audio.depth() > AudioBuffer::CAPACITY) std::abort();
        // The consumers take a unit and a chunk every other packet.
        if (++packet % 2 == 0) {
            (void)video.pop_annexb();
            (void)audio.pop_pcm();
            (void)audio.get_format();
        }
    }
    while (video.pop_annexb()) {
    }
    if (video.bytes() != 0) std::abort();
    return 0;
}
