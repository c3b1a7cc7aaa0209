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

    while (!stop.is_set()) {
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
            if (!saw_frame && now - connect_mono >= t.first_keyframe_ask_s &&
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
                    if (!saw_frame) {
                        saw_frame = true;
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
