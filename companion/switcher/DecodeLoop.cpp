#include "companion/switcher/DecodeLoop.h"

#include <chrono>
#include <thread>

#include "companion/decode/H264Decoder.h"
#include "companion/switcher/MonoClock.h"
#include "softcam_feeder/SoftcamFrames.h"
#include "zt6s/FrameBuffer.h"

namespace qv {

namespace {

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

double perf_now() {
    return std::chrono::duration<double>(std::chrono::high_resolution_clock::now().time_since_epoch())
        .count();
}

PictureFit camera_fit(int w, int h, int cw, int ch) {
    if (cw <= 0 || ch <= 0) return {w, h, 0, 0, w, h};
    const LetterboxPlacement at = letterbox_placement(w, h, cw, ch);
    return {cw, ch, at.x, at.y, at.width, at.height};
}

PictureFit preview_fit(int w, int h, PreviewSize box) {
    const PreviewPlacement p = preview_placement(w, h, box.width, box.height);
    return {box.width, box.height, p.x0, p.y0, p.nw, p.nh};
}

bool usable(PreviewSize s) { return s.width > 0 && s.height > 0; }

// What one decoded picture became; `ok` false when a conversion failed.
struct MadePictures {
    bool ok = true;
    BgrFramePtr camera;
    PreviewFramePtr tile;
    PreviewFramePtr program_view;
};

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

    DecodeCounters& counts = ctx.connection->decode;
    const std::shared_ptr<const PreviewSizes> sizes =
        ctx.preview_sizes ? ctx.preview_sizes : std::make_shared<const PreviewSizes>();
    double last_preview = 0.0;
    // The sizes the newest previews were made at (the Program view's
    // nothing while the source was not on Program).
    PreviewSize made_tile, made_view;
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
            ++counts.backlog_resyncs;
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
                ++counts.keyframe_waits;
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
        // Previews are due once per interval, and at once when the window
        // shows them at other sizes or a source has just come on Program.
        const PreviewSize tile_size = sizes->tile();
        const PreviewSize view_size = sizes->program_view();
        const bool previews_due = now - last_preview >= t.preview_interval_s || !(tile_size == made_tile) ||
                                  (for_program && !(view_size == made_view));
        const bool throttled = !for_program && !previews_due;

        bool failed = false;
        const auto decode_start = std::chrono::steady_clock::now();
        const DecodeResult r = decoder.decode(unit->data(), unit->size());
        const auto decode_end = std::chrono::steady_clock::now();
        counts.decode_ns += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(decode_end - decode_start).count());
        ++counts.units;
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
            counts.pictures += static_cast<std::uint64_t>(r.pictures);
            counts.width = decoder.width();
            counts.height = decoder.height();
            counts.last_picture_ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(decode_end.time_since_epoch()).count();
            if (throttled) {
                decoder.release_picture();
                counts.throttled += static_cast<std::uint64_t>(r.pictures);
            } else {
                const int w = decoder.width(), h = decoder.height();
                MadePictures made;
                if (for_program) {
                    BgrResult cam = decoder.to_bgr(camera_fit(w, h, ctx.camera_width, ctx.camera_height));
                    made.ok = cam.ok;
                    made.camera = std::move(cam.frame);
                    // On air first: the previews after it are for the window,
                    // and would hold the picture back from the camera for as
                    // long as they take (every third picture or so).
                    if (made.ok) {
                        ctx.to_camera(made.camera);
                        ++counts.to_camera;
                    }
                }
                if (made.ok && previews_due && usable(tile_size)) {
                    PreviewResult tile = decoder.to_preview(preview_fit(w, h, tile_size), PREVIEW_BAR_BGR);
                    made.ok = tile.ok;
                    made.tile = std::move(tile.frame);
                }
                if (made.ok && previews_due && for_program && usable(view_size)) {
                    PreviewResult view = decoder.to_preview(preview_fit(w, h, view_size), PREVIEW_BAR_BGR);
                    made.ok = view.ok;
                    made.program_view = std::move(view.frame);
                }
                decoder.release_picture();
                if (!made.ok) {
                    failed = true;
                } else {
                    {
                        std::lock_guard lk(src.latest_lock);
                        src.latest_bgr = made.camera;
                        ++src.frame_id;
                        if (previews_due) {
                            src.latest_previews.tile = made.tile;
                            src.latest_previews.program_view = made.program_view;
                            ++src.latest_previews.id;
                        }
                    }
                    ++counts.published;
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
                    if (previews_due) {
                        last_preview = now;
                        made_tile = tile_size;
                        made_view = for_program ? view_size : PreviewSize{};
                        ++counts.previews;
                    }
                }
            }
        }
        if (failed) {
            // A fresh context without the low-delay flag; the queue waits
            // for the next keyframe, which the phone is asked for.
            ++counts.decode_failures;
            decoder.reset(/*low_delay=*/false);
            queue.reset_sync();
            ask_keyframe();
        }
    }
}

}  // namespace qv
