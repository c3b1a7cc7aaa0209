#include "companion/switcher/DecodeLoop.h"

#include <chrono>
#include <thread>

#include "companion/decode/H264Decoder.h"
#include "companion/switcher/MonoClock.h"
#include "zt6s/FrameBuffer.h"

namespace qv {

namespace {

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

double perf_now() {
    return std::chrono::duration<double>(std::chrono::high_resolution_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string picture_too_large_text(int width, int height) {
    return "Picture too large · " + std::to_string(width) + "x" + std::to_string(height) +
           " — set the phone to 4K or less";
}

void _decode_loop(DecodeLoopContext ctx, DecodeLoopTiming t) {
    PhoneSource& src = *ctx.source;
    FrameBuffer& queue = *ctx.connection->buffer;
    const StopEvent& stop = *ctx.connection->stop;
    const double connect_mono = ctx.connection->connect_mono;

    // FFmpeg and OpenCV are linked in, so there is nothing to load here.
    H264Decoder decoder;
    if (!decoder.reset(/*low_delay=*/true).ok) return;

    double last_preview = 0.0;
    int behind_ticks = 0;
    double last_keyframe_ask = 0.0;
    bool saw_frame = false;

    auto ask_keyframe = [&] {
        try {
            if (ctx.request_keyframe) ctx.request_keyframe();
        } catch (...) {
        }
    };
    // A notice that stands until a picture comes once its trouble has been
    // over for notice_hold_s: set once (with a redraw and a status line)
    // when the trouble begins, not once per unit, so a phone that overflows
    // the queue again and again costs the window two redraws a second at
    // most, not two per overflow.
    std::string notice;
    double trouble_at = 0.0;  // monotonic seconds of the notice's latest trouble
    auto show_notice = [&](const std::string& text) {
        trouble_at = mono_now();
        if (notice == text) return;
        notice = text;
        src.status.set(text);
        ctx.post_rebuild_tiles();
        ctx.post_status_line(text);
    };
    std::uint64_t overflows_seen = 0;

    while (!stop.is_set()) {
        if (ctx.pace_keyframes) {
            try {
                ctx.pace_keyframes();
            } catch (...) {
            }
        }
        if (const std::uint64_t overflows = queue.counters().overflows; overflows != overflows_seen) {
            overflows_seen = overflows;
            show_notice(QUEUE_OVERFLOW_TEXT);
        }

        // Backlog: the decoder has fallen behind the phone.
        if (static_cast<int>(queue.depth()) > t.backlog_depth) {
            ++behind_ticks;
        } else {
            behind_ticks = 0;
        }
        if (behind_ticks >= t.backlog_passes) {
            behind_ticks = 0;
            queue.request_keyframe_resync();
            ask_keyframe();
            sleep_s(t.backlog_pause_s);
            continue;
        }

        std::optional<SharedBytes> unit = queue.pop_annexb();
        if (!unit) {
            const double now = mono_now();
            // A refused picture size is not a picture that does not come:
            // asking again would only bring the same parameter sets.
            if (!saw_frame && notice.empty() && now - connect_mono >= t.first_keyframe_ask_s &&
                now - last_keyframe_ask >= t.keyframe_spacing_s) {
                last_keyframe_ask = now;
                queue.reset_sync();
                ask_keyframe();
                if (!(src.status == WAITING_FOR_KEYFRAME)) {
                    src.status.set(WAITING_FOR_KEYFRAME);
                    ctx.post_rebuild_tiles();
                    ctx.post_status_line("waiting for video — is Serve to Vorodivor ON?");
                }
            }
            // The pause before the next look, cut short by an arriving unit.
            queue.wait_for_unit(std::chrono::microseconds(static_cast<long long>(t.empty_pause_s * 1e6)));
            continue;
        }

        const bool for_program = ctx.is_program();
        const double now = perf_now();
        const bool throttled = !for_program && now - last_preview < t.preview_interval_s;

        bool failed = false;
        const DecodeResult r = decoder.decode(unit->data(), unit->size());
        if (r.too_large) {
            // Nothing of it is decoded; the queue waits for the next key
            // unit, which may bring parameter sets of an allowed size.
            queue.reset_sync();
            show_notice(picture_too_large_text(r.claimed_width, r.claimed_height));
            continue;
        }
        if (!r.ok) {
            failed = true;
        } else if (r.pictures > 0) {
            if (throttled) {
                decoder.release_picture();
            } else {
                BgrResult bgr = decoder.to_bgr();
                decoder.release_picture();
                if (!bgr.ok) {
                    failed = true;
                } else {
                    {
                        std::lock_guard lk(src.latest_lock);
                        src.latest_bgr = bgr.frame;
                        ++src.frame_id;
                    }
                    if (!saw_frame || (!notice.empty() && mono_now() - trouble_at >= t.notice_hold_s)) {
                        saw_frame = true;
                        notice.clear();
                        const auto dims = queue.get_dims();
                        const std::string text = dims ? "Stream OK " + std::to_string(dims->width) + "x" +
                                                            std::to_string(dims->height) + "@" +
                                                            std::to_string(dims->fps)
                                                      : std::string("Stream OK");
                        src.status.set(text);
                        ctx.post_rebuild_tiles();
                        ctx.post_status_line(text);
                    }
                    if (for_program) ctx.to_camera(bgr.frame);
                    last_preview = now;
                }
            }
        }
        if (failed) {
            // A fresh context without the low-delay flag; the queue waits
            // for the next keyframe, which the phone is asked for.
            decoder.reset(/*low_delay=*/false);
            queue.reset_sync();
            ask_keyframe();
        }
    }
}

}  // namespace qv
