#pragma once
// A clip that costs what a phone's stream costs, for the benchmarks: the
// phone simulator's live-stream generator with --phone-like (the test
// pattern with its noise panel, libx264 as the simulator sets it up, a
// phone's bit rate for the size), encoded in process. Each benchmark
// prints clip_summary() beside its figures, so a reader sees what kind of
// stream a figure was measured on. Any one thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/phone_sim/H264Encoder.h"
#include "tools/phone_sim/I420Frame.h"

namespace qv::bench {

struct PhoneClip {
    bool ok = false;
    std::string message;
    int width = 0;
    int height = 0;
    int fps = 30;
    int target_kbps = 0;
    std::vector<sim::EncodedPicture> pictures;  // one access unit per picture, parameter sets before IDRs

    std::size_t bytes() const;
    double kbps() const;                       // what the encoder sent, over the clip's duration
    std::vector<std::uint8_t> annexb() const;  // the whole clip as one Annex-B stream
};

// `draw`, when given, paints over picture `index` after the pattern and
// before encoding (a benchmark's own marks). Phones send one slice per
// picture, as one encoder thread gives; `encoder_threads` N gives N slices.
PhoneClip make_phone_clip(int width, int height, int frames, const std::string& name = "Bench Phone",
                          const std::function<void(int index, sim::I420Frame&)>& draw = {}, int fps = 30,
                          int encoder_threads = 1);

// The app decoder's cost on the clip, per picture: decode, and decode plus
// the Program path's BGR conversion at the picture's size, best of `reps`
// passes, wall time on this thread (the decoder's slice threads included
// by waiting for them).
struct ClipDecodeCost {
    bool ok = false;
    std::string message;
    double decode_ms = 0;
    double decode_bgr_ms = 0;
};
ClipDecodeCost measure_decode_cost(const PhoneClip& clip, int reps = 3);

// "1920x1080p30 phone-like clip: 11.3 Mbit/s (target 13.5), decode 6.10 ms,
// decode + BGR 7.40 ms per frame"
std::string clip_summary(const PhoneClip& clip, const ClipDecodeCost& cost);

}  // namespace qv::bench
