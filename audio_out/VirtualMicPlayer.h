#pragma once
// Plays the Program source's PCM into a playback device, by preference the
// input side of a virtual audio cable, so other applications can take it
// as a microphone. One thread, "Quillmarsh-VMic", chooses the device once
// when it starts and then follows the AudioRouter: it plays whatever the
// Program source's AudioBuffer holds, reopening the device stream whenever
// the format changes, and is paced by its blocking writes.
//
// On each pass the thread asks the router for the Program buffer (under the
// router's lock), then uses the buffer (under the buffer's lock), never
// holding both:
//  - no Program buffer: it waits idle_pause and writes nothing (an open
//    stream stays open);
//  - a buffer whose format differs from the open stream's (or no stream
//    yet): the stream is closed and one in the new format opened;
//  - a buffer not configured yet: its chunks are left queued and, while a
//    stream is open, 256 frames of silence are written, so a source that has
//    not said its format is never played in another source's;
//  - an empty queue: while the device still holds more than 512 frames it
//    looks again shortly, so a chunk that is a little late is not preceded
//    by a gap; below that, 256 frames of silence, so the stream never runs
//    dry;
//  - a chunk that does not hold whole frames is skipped.
// Backlog bound: when more than max_backlog of audio waits in the Program
// queue (chunks queued while the source was off Program, or a burst after
// the network stalled), the oldest chunks are dropped until at most
// backlog_target is left, so the microphone stays as close to live as the
// picture. A chunk taken just as Program changed is dropped, not played.
// Both drops are counted in stats().
//
// Status texts go to status_cb on the player thread:
//   "Audio: install {library} ({error})"       the library cannot be loaded; the player ends
//   "Audio: {label}"                            no playback device; the player ends
//   "Audio → {label} (waiting for PGM)"         the device is chosen
//   "Audio → {label} ({rate}Hz {channels}ch)"   each time a stream is opened
//   "Audio device error: {error}"               a write failed; the player ends
//   format_refused_text()                       the device would not open a stream in
//                                               this format; tried again once the
//                                               format or the Program source changes
//
// Threads: the constructor, start(), stop(), request_stop(), running() and
// stats() on the UI thread (stats() on any thread); the loop on its own
// background thread, which holds everything it touches, so a thread that
// stop() had to let go finishes safely on its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio_out/AudioBackend.h"
#include "audio_out/VirtualMicConstants.h"
#include "common/OutputStatus.h"
#include "common/StopEvent.h"
#include "zt6s/AudioRouter.h"

namespace qv {

// Time-outs and bounds; the defaults are the real ones, tests shorten them.
struct VirtualMicOptions {
    std::chrono::milliseconds idle_pause = VIRTUAL_MIC_IDLE_PAUSE;
    std::chrono::milliseconds stop_wait = VIRTUAL_MIC_STOP_WAIT;
    std::chrono::milliseconds max_backlog = VIRTUAL_MIC_MAX_BACKLOG;
    std::chrono::milliseconds backlog_target = VIRTUAL_MIC_BACKLOG_TARGET;
};

struct VirtualMicStats {
    std::uint64_t streams_opened = 0;
    std::uint64_t chunks_played = 0;
    std::uint64_t silence_writes = 0;
    std::uint64_t partial_chunks_skipped = 0;  // not whole frames
    std::uint64_t backlog_chunks_dropped = 0;  // over the backlog bound
    std::uint64_t stale_chunks_dropped = 0;    // taken just as Program changed
    std::uint64_t underflows = 0;              // the device ran dry before a write
    std::uint64_t longest_write_us = 0;        // the longest a write blocked
};

std::string mic_install_text(std::string_view library, std::string_view error);
std::string mic_no_device_text(std::string_view label);
std::string mic_waiting_text(std::string_view label);
std::string mic_stream_text(std::string_view label, int rate, int channels);
std::string mic_device_error_text(std::string_view error);

// What one of the texts above says of the microphone as an output: running
// once a device is chosen ("Audio → …", silence included while Program has
// no sound), failed with its reason for the install, no-device and device
// error texts, off for anything else ("Audio idle" before the player starts).
OutputStatus mic_output_status(std::string_view audio_status_text);
// "Audio device error: {error} ({rate}Hz {channels}ch refused; trying again
// when the format or Program changes)"
std::string format_refused_text(std::string_view error, int rate, int channels);

class VirtualMicPlayer {
public:
    using StatusCallback = std::function<void(const std::string&)>;

    // Stores its arguments; starts nothing. `device_label` is the operator's
    // preference (absent or "Auto (virtual cable)" for the automatic choice).
    VirtualMicPlayer(std::shared_ptr<AudioRouter> router, std::optional<std::string> device_label,
                     StatusCallback status_cb, std::shared_ptr<AudioBackend> backend,
                     VirtualMicOptions options = {});
    // Stops the player (as stop()).
    ~VirtualMicPlayer();
    VirtualMicPlayer(const VirtualMicPlayer&) = delete;
    VirtualMicPlayer& operator=(const VirtualMicPlayer&) = delete;

    // Stops a running thread, then starts a new "Quillmarsh-VMic" thread.
    void start();
    // Tells the thread to end and waits up to stop_wait for it; forgets it.
    // Any state, any number of times.
    void stop();
    // Tells the thread to end and returns at once; forgets it. The event is
    // set once the thread has left the device (already set when none ran).
    std::shared_ptr<const StopEvent> request_stop();
    // The next start()'s thread first waits, up to stop_wait, until
    // `previous` is set: a player that replaces another lets the old one
    // close the device before it opens it.
    void wait_for_before_start(std::shared_ptr<const StopEvent> previous) { _previous = std::move(previous); }

    // Whether this player's thread runs (it has not ended by itself or been stopped).
    bool running() const;
    // Waits up to `timeout` for a thread that ends by itself (after its last
    // status text); true when none runs.
    bool wait_ended(std::chrono::milliseconds timeout) const;
    VirtualMicStats stats() const;

    const std::shared_ptr<AudioRouter> router;
    const std::optional<std::string> device_label;
    const StatusCallback status_cb;

    struct Counters {
        std::atomic<std::uint64_t> streams_opened{0}, chunks_played{0}, silence_writes{0},
            partial_chunks_skipped{0}, backlog_chunks_dropped{0}, stale_chunks_dropped{0}, underflows{0},
            longest_write_us{0};
    };

private:
    const std::shared_ptr<AudioBackend> _backend;
    const VirtualMicOptions _options;
    const std::shared_ptr<Counters> _counters = std::make_shared<Counters>();

    // Per start: the thread's stop event and the event it sets on its way
    // out. UI thread only.
    std::shared_ptr<StopEvent> _stop;
    std::shared_ptr<StopEvent> _ended;
    std::shared_ptr<const StopEvent> _previous;
};

}  // namespace qv
