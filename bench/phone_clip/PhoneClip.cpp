/*
 * Renders a test pattern picture by picture, encodes it in process and keeps the compressed
 * pictures in a PhoneClip, which is then decoded repeatedly to time the decoder. Failures travel
 * as ok == false with a message rather than as exceptions: a clip that failed to build makes the
 * measurement fail with "no clip", and the summary prints that text in place of the timings. A
 * benchmark therefore can run the steps in order and check only at the end.
 */
#include "bench/phone_clip/PhoneClip.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "companion/decode/H264Decoder.h"
#include "tools/phone_sim/PhoneLike.h"
#include "tools/phone_sim/TestPattern.h"

extern "C" {
#include <libavutil/log.h>
}

namespace qv::bench {

std::size_t PhoneClip::bytes() const {
    std::size_t n = 0;
    for (const auto& p : pictures) n += p.annexb.size();
    return n;
}

double PhoneClip::kbps() const {
    // An empty clip or a non-positive rate has no usable duration, so the result is 0 instead of a
    // division by zero.
    if (pictures.empty() || fps <= 0) return 0;
    const double seconds = static_cast<double>(pictures.size()) / fps;
    // For example, 60 pictures at 30 fps last 2 s, so 750,000 bytes give 3000 kbit/s.
    return static_cast<double>(bytes()) * 8.0 / 1000.0 / seconds;
}

std::vector<std::uint8_t> PhoneClip::annexb() const {
    std::vector<std::uint8_t> out;
    out.reserve(bytes());
    for (const auto& p : pictures) out.insert(out.end(), p.annexb.begin(), p.annexb.end());
    return out;
}

PhoneClip make_phone_clip(int width, int height, int frames, const std::string& name,
                          const std::function<void(int, sim::I420Frame&)>& draw, int fps,
                          int encoder_threads) {
    PhoneClip clip;
    clip.width = width;
    clip.height = height;
    clip.fps = fps;
    clip.target_kbps = sim::phone_like_bitrate_kbps(width, height, fps);
    // As the simulator opens its encoder with --phone-like and the other
    // options at their defaults (a 60-picture GOP, one encoder thread
    // unless asked otherwise).
    sim::EncoderSettings es;
    es.width = width;
    es.height = height;
    es.fps = fps;
    es.gop = 60;
    es.bitrate_kbps = clip.target_kbps;
    es.threads = encoder_threads;
    // The libav log level is process-wide and stays at this setting after the function returns.
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are not the benchmark's figures
    sim::EncoderOpenResult enc = sim::H264Encoder::open(es);
    if (!enc.ok) {
        clip.message = "encoder: " + enc.message;
        return clip;
    }
    const sim::TestPattern pattern(width, height, name, /*noise_panel=*/true);
    sim::I420Frame picture(width, height);
    for (int i = 0; i < frames; ++i) {
        // Multiplying before the integer division keeps the milliseconds: at 30 fps pictures 1, 2
        // and 3 get 33, 66 and 100.
        const auto time_ms = static_cast<std::uint64_t>(i) * 1000 / fps;
        pattern.render(static_cast<std::uint64_t>(i), time_ms, picture);
        if (draw) draw(i, picture);
        sim::EncodeResult er = enc.encoder->encode(picture, i, i == 0);
        // Exactly one output per input keeps pictures[i] matched to drawn picture i, and kbps()
        // relies on the count for the duration. On failure the pictures encoded so far stay in the
        // clip, with ok still false.
        if (!er.ok || er.pictures.size() != 1) {
            clip.message =
                "encoding picture " + std::to_string(i) + ": " + (er.ok ? "not one picture out" : er.message);
            return clip;
        }
        clip.pictures.push_back(std::move(er.pictures[0]));
    }
    clip.ok = true;
    return clip;
}

ClipDecodeCost measure_decode_cost(const PhoneClip& clip, int reps) {
    ClipDecodeCost out;
    if (!clip.ok || clip.pictures.empty()) {
        out.message = "no clip";
        return out;
    }
    using clock = std::chrono::steady_clock;
    double best_decode = 1e300, best_bgr = 1e300;
    // A reps of zero or less still runs one pass, so the 1e300 starting values never reach the
    // result.
    for (int r = 0; r < std::max(1, reps); ++r) {
        for (bool convert : {false, true}) {
            // Each pass gets a fresh decoder, opened before the clock starts, so setup time is not
            // counted.
            H264Decoder dec;
            if (DecoderOpenResult o = dec.reset(true); !o.ok) {
                out.message = "decoder: " + o.message;
                return out;
            }
            BgrFramePtr latest;
            const auto t0 = clock::now();
            for (const auto& p : clip.pictures) {
                const DecodeResult d = dec.decode(p.annexb.data(), p.annexb.size());
                if (!d.ok) {
                    out.message = "decode: " + d.message;
                    return out;
                }
                // A successful decode may yield no picture, and then there is nothing to convert.
                if (convert && d.pictures > 0) {
                    BgrResult b = dec.to_bgr();
                    if (!b.ok) {
                        out.message = "conversion: " + b.message;
                        return out;
                    }
                    latest = std::move(b.frame);
                }
            }
            // The pass time is averaged over the clip's pictures: 1800 ms for 300 pictures is 6 ms
            // each.
            const double ms =
                std::chrono::duration<double, std::milli>(clock::now() - t0).count() / clip.pictures.size();
            (convert ? best_bgr : best_decode) = std::min(convert ? best_bgr : best_decode, ms);
        }
    }
    // The two minimums may come from different repetitions, so their difference only approximates
    // the conversion cost.
    out.decode_ms = best_decode;
    out.decode_bgr_ms = best_bgr;
    out.ok = true;
    return out;
}

std::string clip_summary(const PhoneClip& clip, const ClipDecodeCost& cost) {
    char line[256];
    if (!cost.ok) {
        // The bit rates come from the clip alone, so they are printed even when timing failed. An
        // overlong message is cut to fit the buffer.
        std::snprintf(line, sizeof line,
                      "%dx%dp%d phone-like clip: %.1f Mbit/s (target %.1f), decode cost: %s", clip.width,
                      clip.height, clip.fps, clip.kbps() / 1000, clip.target_kbps / 1000.0,
                      cost.message.c_str());
    } else {
        std::snprintf(
            line, sizeof line,
            "%dx%dp%d phone-like clip: %.1f Mbit/s (target %.1f), decode %.2f ms, decode + BGR %.2f ms "
            "per frame",
            clip.width, clip.height, clip.fps, clip.kbps() / 1000, clip.target_kbps / 1000.0, cost.decode_ms,
            cost.decode_bgr_ms);
    }
    return line;
}

}  // namespace qv::bench
