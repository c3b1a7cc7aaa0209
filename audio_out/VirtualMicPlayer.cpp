/*
 * Follows the router's active buffer on a background thread and writes its PCM to one chosen
 * device, with silence where a chunk is missing. start() copies what the thread needs into a
 * PlayerRun, and player_loop() opens the library, picks the device and enters play(). Two events
 * link the sides: the owner sets one to ask for the end, the thread sets the other after the
 * device is released. The status texts built here are also what mic_output_status() parses, so
 * their prefixes have to change together.
 */
#include "audio_out/VirtualMicPlayer.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "audio_out/PlaybackDevices.h"
#include "platform/Thread.h"

namespace qv {

std::string mic_install_text(std::string_view library, std::string_view error) {
    return "Audio: install " + std::string(library) + " (" + std::string(error) + ")";
}

std::string mic_no_device_text(std::string_view label) { return "Audio: " + std::string(label); }

std::string mic_waiting_text(std::string_view label) {
    return "Audio → " + std::string(label) + " (waiting for PGM)";
}

std::string mic_stream_text(std::string_view label, int rate, int channels) {
    return "Audio → " + std::string(label) + " (" + std::to_string(rate) + "Hz " + std::to_string(channels) +
           "ch)";
}

std::string mic_device_error_text(std::string_view error) {
    return "Audio device error: " + std::string(error);
}

std::string format_refused_text(std::string_view error, int rate, int channels) {
    return mic_device_error_text(error) + " (" + std::to_string(rate) + "Hz " + std::to_string(channels) +
           "ch refused; trying again when the format or Program changes)";
}

// Sorts by prefix. A refused format counts as failed too, since its text begins with the device
// error prefix, although the player goes on trying.
OutputStatus mic_output_status(std::string_view text) {
    constexpr std::string_view running = "Audio → ";
    constexpr std::string_view failed = "Audio: ";
    constexpr std::string_view device_error = "Audio device error: ";
    if (text.starts_with(running)) return {OutputStatus::State::running, {}};
    if (text.starts_with(failed))
        return {OutputStatus::State::failed, std::string(text.substr(failed.size()))};
    // Cuts just "Audio " (6 characters), so "Audio device error: busy" gives the reason "device
    // error: busy".
    if (text.starts_with(device_error)) return {OutputStatus::State::failed, std::string(text.substr(6))};
    return {OutputStatus::State::off, text.empty() ? std::string("off") : std::string(text)};
}

namespace {

// Everything the player thread touches, held by the thread itself.
struct PlayerRun {
    std::shared_ptr<AudioRouter> router;
    std::optional<std::string> device_label;
    VirtualMicPlayer::StatusCallback status_cb;
    std::shared_ptr<AudioBackend> backend;
    VirtualMicOptions options;
    std::shared_ptr<StopEvent> stop;
    // Set by the thread on its way out, in contrast to `stop`, which the owner sets and the loop
    // reads.
    std::shared_ptr<StopEvent> ended;
    std::shared_ptr<const StopEvent> previous;
    // Shared with the player, so a thread that outlives it still has valid counters to write to.
    std::shared_ptr<VirtualMicPlayer::Counters> counters;

    void report(const std::string& text) const {
        if (!status_cb) return;
        try {
            status_cb(text);
        } catch (...) {
            // A status line that cannot be shown is no reason to stop playing.
        }
    }
};

// Compares ownership, not addresses, so it works after the refused buffer has expired: the weak
// pointer keeps the control block, and a new buffer at the same address is not taken for the old
// one.
bool same_buffer(const std::weak_ptr<AudioBuffer>& a, const std::shared_ptr<AudioBuffer>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// The play loop, steps 4-6; returns when the stop event is set or a write
// failed (reported here).
void play(const PlayerRun& run, AudioSession& session, int device, const std::string& label) {
    VirtualMicPlayer::Counters& counters = *run.counters;
    AudioFormat current{VIRTUAL_MIC_START_RATE_HZ, VIRTUAL_MIC_START_CHANNELS, 16};
    std::unique_ptr<AudioOutputStream> stream;
    // The buffer and format that the device last refused: not tried again
    // until either changes.
    struct Refused {
        std::weak_ptr<AudioBuffer> buffer;
        AudioFormat format;
    };
    std::optional<Refused> refused;
    long capacity = 0;  // the most frames the open stream's buffer took at once
    // 256 frames of 16-bit stereo, 1024 bytes; mono writes use the first 512.
    const std::vector<std::uint8_t> silence(static_cast<std::size_t>(VIRTUAL_MIC_SILENCE_FRAMES) * 2 * 2, 0);

    // Writes through the open stream, so `stream` must not be null. The call may block, which is
    // what paces the loop; its duration feeds longest_write_us. A false return has already been
    // reported, and the callers then leave play().
    const auto write = [&](std::span<const std::uint8_t> pcm, unsigned long frames) {
        const auto t0 = std::chrono::steady_clock::now();
        const AudioWriteResult w = stream->write(pcm, frames);
        const auto us = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                .count());
        if (us > counters.longest_write_us.load(std::memory_order_relaxed)) {
            counters.longest_write_us.store(us, std::memory_order_relaxed);
        }
        if (w.underflow) counters.underflows.fetch_add(1, std::memory_order_relaxed);
        if (!w.ok) run.report(mic_device_error_text(w.message));
        return w.ok;
    };
    const auto write_silence = [&] {
        counters.silence_writes.fetch_add(1, std::memory_order_relaxed);
        return write(std::span(silence).first(static_cast<std::size_t>(VIRTUAL_MIC_SILENCE_FRAMES) * 2 *
                                              current.channels),
                     VIRTUAL_MIC_SILENCE_FRAMES);
    };

    while (!run.stop->is_set()) {
        const std::shared_ptr<AudioBuffer> buffer = run.router->get_active();
        if (!buffer) {
            refused.reset();  // a later cut to the same source tries again
            run.stop->wait_for(run.options.idle_pause);
            continue;
        }

        if (!buffer->configured()) {
            // Its format is not known yet: play nothing of it until it is.
            if (!stream) {
                run.stop->wait_for(run.options.idle_pause);
                continue;
            }
            // No low-water check here: nothing of this buffer may be played yet, so the blocking
            // write of silence sets the pace.
            if (!write_silence()) return;
            continue;
        }

        const AudioFormat format = buffer->get_format();
        if (!stream || format.sample_rate != current.sample_rate || format.channels != current.channels) {
            // The open stream is of another format: it never plays this buffer.
            stream.reset();
            const bool tried = refused && same_buffer(refused->buffer, buffer) && refused->format == format;
            if (!tried) {
                // Set before the open attempt, because write_silence() and the frame arithmetic
                // below rely on `current` being the open stream's format. After a refusal there is
                // no stream, so the stale value is not used for writing.
                current = format;
                AudioStreamOpenResult opened = session.open_output(
                    device, current.sample_rate, current.channels, VIRTUAL_MIC_FRAMES_PER_BUFFER);
                if (opened.ok()) {
                    stream = std::move(opened.stream);
                    // Empty, the device's buffer shows how much it can hold.
                    capacity = stream->write_available().value_or(0);
                    refused.reset();
                    counters.streams_opened.fetch_add(1, std::memory_order_relaxed);
                    run.report(mic_stream_text(label, current.sample_rate, current.channels));
                } else {
                    refused = Refused{buffer, format};
                    run.report(format_refused_text(opened.message, current.sample_rate, current.channels));
                }
            }
        }
        // Reached when the open was refused, now or on an earlier pass. The pause keeps the loop
        // from spinning, and the queue is left untouched.
        if (!stream) {
            run.stop->wait_for(run.options.idle_pause);
            continue;
        }

        std::optional<SharedBytes> chunk = buffer->pop_pcm();
        if (!chunk) {
            // While the device still holds enough to play, the next chunk
            // may yet come in time; silence only keeps it from running dry.
            if (const std::optional<long> free = stream->write_available()) {
                capacity = std::max(capacity, *free);
                // `capacity - *free` is what the device still has to play. With a capacity of 2048
                // frames, 1400 free means 648 held, above 512, so the loop pauses 2 ms and looks
                // again; 1600 free means 448 held, so silence is written. A stream that cannot
                // tell its free space gets silence at once.
                if (capacity - *free > static_cast<long>(VIRTUAL_MIC_LOW_WATER_FRAMES)) {
                    run.stop->wait_for(VIRTUAL_MIC_REFILL_PAUSE);
                    continue;
                }
            }
            if (!write_silence()) return;
            continue;
        }
        // Two bytes a sample: a stereo frame is 4 bytes, so a chunk of 1022 bytes leaves a
        // remainder of 2 and is skipped. Playing it would shift the samples of whatever follows.
        const std::size_t frame_bytes = 2 * static_cast<std::size_t>(current.channels);
        if (chunk->size() % frame_bytes != 0) {
            counters.partial_chunks_skipped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const auto frames = static_cast<unsigned long>(chunk->size() / frame_bytes);

        // Keep the wait bounded: drop this chunk and the oldest behind it
        // until at most backlog_target of audio is left.
        const std::size_t depth = buffer->depth();
        // The wait is estimated by taking the queued chunks to be as long as this one. An empty
        // chunk gives 0 seconds and does not exceed the bound, so the division below is not
        // reached with a zero divisor.
        const double chunk_s = static_cast<double>(frames) / current.sample_rate;
        const double max_s = std::chrono::duration<double>(run.options.max_backlog).count();
        if (static_cast<double>(depth) * chunk_s > max_s) {
            const double target_s = std::chrono::duration<double>(run.options.backlog_target).count();
            // With 960 frames at 48000 Hz a chunk lasts 20 ms. A depth of 8 means 160 ms, over the
            // default 150, so keep is 40 / 20 = 2: six more chunks are popped and, with the one in
            // hand, seven are counted as dropped.
            const auto keep = static_cast<std::size_t>(target_s / chunk_s);
            std::uint64_t dropped = 1;
            for (std::size_t i = keep; i < depth; ++i) {
                // The queue can turn out shorter than the depth read above; an empty pop ends the
                // trimming.
                if (!buffer->pop_pcm()) break;
                ++dropped;
            }
            counters.backlog_chunks_dropped.fetch_add(dropped, std::memory_order_relaxed);
            continue;
        }

        // A cut between the router's answer and now: this chunk belongs to
        // the source that has just left Program.
        if (run.router->get_active() != buffer) {
            counters.stale_chunks_dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (!write(chunk->span(), frames)) return;
        counters.chunks_played.fetch_add(1, std::memory_order_relaxed);
    }
}

// Runs the player's whole life on its own thread: wait for the predecessor, open the library,
// choose the device, play. An early return ends the player after its status text, or silently if
// it was stopped. The session is a local, so it is gone by the time the caller sets `ended`.
void player_loop(const PlayerRun& run) {
    if (run.previous) {
        // The player this one replaces closes the device first (up to stop_wait).
        const auto until = std::chrono::steady_clock::now() + run.options.stop_wait;
        // Sleeps on the own stop event, so a stop wakes it at once, and polls `previous` every 20
        // ms. When the time runs out it goes on and tries the device anyway.
        while (!run.previous->is_set() && !run.stop->is_set() && std::chrono::steady_clock::now() < until) {
            run.stop->wait_for(std::chrono::milliseconds(20));
        }
    }
    // Stopped while waiting: leave before the library is touched.
    if (run.stop->is_set()) return;

    // 1. The library.
    AudioSessionOpenResult s = run.backend->open_session();
    if (!s.ok()) {
        run.report(mic_install_text(run.backend->library_name(), s.message));
        return;
    }
    // 2. The device, chosen once.
    const VirtualMicChoice choice =
        pick_virtual_mic_device(*s.session, run.device_label, run.backend->library_name());
    if (!choice.index) {
        run.report(mic_no_device_text(choice.label));
        return;
    }
    // 3.
    run.report(mic_waiting_text(choice.label));
    // 4.-6. The stream is closed inside, before the session ends.
    play(run, *s.session, *choice.index, choice.label);
}

}  // namespace

VirtualMicPlayer::VirtualMicPlayer(std::shared_ptr<AudioRouter> router_,
                                   std::optional<std::string> device_label_, StatusCallback status_cb_,
                                   std::shared_ptr<AudioBackend> backend, VirtualMicOptions options)
    : router(std::move(router_)),
      device_label(std::move(device_label_)),
      status_cb(std::move(status_cb_)),
      _backend(std::move(backend)),
      _options(options) {}

VirtualMicPlayer::~VirtualMicPlayer() { stop(); }

// Fresh events are made for each start, so a thread that stop() gave up on keeps its own, already
// set stop event and is not revived by the new start.
void VirtualMicPlayer::start() {
    stop();
    auto stop_event = std::make_shared<StopEvent>();
    auto ended = std::make_shared<StopEvent>();
    PlayerRun run{router,     device_label, status_cb, _backend, _options,
                  stop_event, ended,        _previous, _counters};
    // The predecessor is waited for by one start; a later start() of this player does not wait for
    // it again.
    _previous.reset();
    try {
        start_background_thread(std::string(VIRTUAL_MIC_THREAD_NAME), [run = std::move(run)] {
            set_current_thread_priority(ThreadPriority::keeps_time);
            // Nothing may escape the thread function, which would terminate the process, and
            // `ended` must be set on failure too, or stop() would wait its full time.
            try {
                player_loop(run);
            } catch (const std::exception& e) {
                run.report(mic_device_error_text(e.what()));
            } catch (...) {
                run.report(mic_device_error_text("unknown failure"));
            }
            run.ended->set();
        });
    } catch (const std::exception& e) {
        // No thread exists to set it, so it is set here: running() is then false and stop()
        // returns at once. This status text comes on the caller's thread, not on a player thread.
        ended->set();
        if (status_cb) status_cb(mic_device_error_text(e.what()));
    }
    _stop = std::move(stop_event);
    _ended = std::move(ended);
}

// The stop event is set before the wait, otherwise the loop would have no reason to end. If the
// wait times out, the thread is let go with the objects it shares. After request_stop() both
// pointers are null and this does nothing.
void VirtualMicPlayer::stop() {
    if (_stop) _stop->set();
    if (_ended) _ended->wait_for(_options.stop_wait);
    _stop.reset();
    _ended.reset();
}

std::shared_ptr<const StopEvent> VirtualMicPlayer::request_stop() {
    std::shared_ptr<const StopEvent> ended = _ended;
    if (_stop) _stop->set();
    _stop.reset();
    _ended.reset();
    // No thread to wait for: an event that is already set keeps a successor from waiting out
    // stop_wait.
    if (!ended) {
        auto done = std::make_shared<StopEvent>();
        done->set();
        ended = done;
    }
    return ended;
}

// `_ended` stays after a thread has ended by itself, so its state is checked as well as its
// presence.
bool VirtualMicPlayer::running() const { return _ended && !_ended->is_set(); }

bool VirtualMicPlayer::wait_ended(std::chrono::milliseconds timeout) const {
    return !_ended || _ended->wait_for(timeout);
}

// Counters are read one by one while the thread may be counting, so the numbers need not belong to
// the same instant. They add up over restarts of this player, since start() does not reset them.
VirtualMicStats VirtualMicPlayer::stats() const {
    const Counters& c = *_counters;
    VirtualMicStats s;
    s.streams_opened = c.streams_opened.load();
    s.chunks_played = c.chunks_played.load();
    s.silence_writes = c.silence_writes.load();
    s.partial_chunks_skipped = c.partial_chunks_skipped.load();
    s.backlog_chunks_dropped = c.backlog_chunks_dropped.load();
    s.stale_chunks_dropped = c.stale_chunks_dropped.load();
    s.underflows = c.underflows.load();
    s.longest_write_us = c.longest_write_us.load();
    return s;
}

}  // namespace qv
