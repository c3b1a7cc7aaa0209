#include "softcam_feeder/SoftcamOutput.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "platform/Thread.h"
#include "softcam_feeder/SoftcamFrames.h"
#include "softcam_feeder/SoftcamSink.h"

namespace qv {

namespace {
using Clock = std::chrono::steady_clock;
}

double feeder_interval_s(double fps) {
    if (!(fps >= 1.0)) return 1.0;  // also NaN
    return 1.0 / fps;
}

double catch_wait_s(int run, double spacing_s, double since_last_s, double interval_s, double window_s) {
    if (!(window_s > 0) || run < 3 || !(spacing_s > 0) || spacing_s > 1.1 * interval_s) return 0;
    if (!(since_last_s >= 0) || since_last_s >= 2 * interval_s) return 0;  // the source has paused
    const double until_due = spacing_s - since_last_s;                     // negative once overdue
    if (until_due > window_s) return 0;
    return std::clamp(until_due + window_s, 0.0, window_s);
}

// Feeder thread, a sink read at its own rate: no new picture yet, but one
// is due within the window from a source that delivers at least every
// interval: wait for it.
SoftcamOutput::Take SoftcamOutput::_take_paced(const FeederArgs& args, std::uint64_t& sent_seq) {
    LiveSlot& slot = *args.slot;
    Take take;
    std::unique_lock lk(slot.lock);
    if (slot.live && slot.seq == sent_seq) {
        const auto now = Clock::now();
        const double wait_s = catch_wait_s(slot.run, slot.spacing_s,
                                           std::chrono::duration<double>(now - slot.last_arrival).count(),
                                           args.interval_s, args.catch_window_s);
        if (wait_s > 0) {
            take.waited = true;
            take.caught = slot.arrived.wait_until(
                lk, now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait_s)),
                [&] { return slot.seq != sent_seq || !slot.live; });
        }
    }
    take.frame = slot.live;
    if (take.frame) {
        take.is_new = slot.seq != sent_seq;
        sent_seq = slot.seq;
        slot.taken_seq = slot.seq;
    }
    return take;
}

// Feeder thread, a sink fed on arrival: waits until a new picture (or the
// change to or from the idle card) may go out, or until the last one is due
// again. A turn is when the next send would be on time at exactly one per
// interval; a send may come up to one interval before its turn, so two
// pictures in quick succession both go at once but the average never
// exceeds one per interval. New pictures count only their own turns;
// repeats, due one interval after the last send, also wait for a turn of
// all sends, which new pictures push on as well. A repeat that falls due
// while a steady source's next picture is expected within the catch window
// waits for it.
bool SoftcamOutput::_take_on_arrival(const FeederArgs& args, std::uint64_t& sent_seq, bool& sent_idle,
                                     ArrivalTurns& turns, Take& take) {
    LiveSlot& slot = *args.slot;
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(args.interval_s));
    std::unique_lock lk(slot.lock);
    Clock::time_point now;
    auto repeat_due = turns.last_send + interval;
    bool held = false, changed = false;
    for (;;) {
        if (args.stop->is_set()) return false;
        now = Clock::now();
        changed = slot.live ? slot.seq != sent_seq : !sent_idle;
        const auto new_allowed = turns.new_turn - interval;
        if (changed && now >= new_allowed) break;
        const auto repeat_at = std::max(repeat_due, turns.any_turn - interval);
        if (!changed && now >= repeat_at) {
            // A repeat just before a steady source's next picture would only
            // be followed by that picture at once: give the picture the
            // catch window first (once per repeat).
            const double wait_s =
                held || !slot.live
                    ? 0
                    : catch_wait_s(slot.run, slot.spacing_s,
                                   std::chrono::duration<double>(now - slot.last_arrival).count(),
                                   args.interval_s, args.catch_window_s);
            held = true;
            if (wait_s <= 0) break;
            repeat_due =
                now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait_s));
            continue;
        }
        // Bounded, so that a stop is seen within an interval.
        slot.arrived.wait_until(lk, std::min(changed ? new_allowed : repeat_at, now + interval));
    }
    take.frame = slot.live;
    take.is_new = false;
    if (take.frame) {
        take.is_new = slot.seq != sent_seq;
        sent_seq = slot.seq;
        slot.taken_seq = slot.seq;
    }
    sent_idle = !take.frame;
    if (changed) turns.new_turn = std::max(turns.new_turn, now) + interval;
    turns.any_turn = std::max(turns.any_turn, now) + interval;
    return true;
}

Clock::time_point next_pass_due(Clock::time_point due, Clock::time_point start, Clock::duration interval,
                                bool moved) {
    if (moved || start - due > interval / 2) return start + interval;
    return due + interval;
}

// Feeder thread. For a sink read at its own rate, the passes keep to the
// schedule of next_pass_due(), so the time a send takes is part of the
// interval and the wake-up delays do not add up.
void SoftcamOutput::_feeder_loop(FeederArgs args) {
    set_current_thread_name(FEEDER_THREAD_NAME);
    set_current_thread_priority(ThreadPriority::keeps_time);
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(args.interval_s));
    LiveSlot& slot = *args.slot;
    const int out_w = args.sink->width(), out_h = args.sink->height();
    const bool on_arrival = args.sink->sends_on_arrival();
    BgrFramePtr fitted_from, fitted;  // the newest frame fitted here, and its fitted picture
    std::uint64_t sent_seq = 0;
    bool sent_idle = false;
    ArrivalTurns turns;
    turns.new_turn = turns.any_turn = Clock::now();
    auto due = Clock::now();  // the paced pass's place on the schedule
    while (!args.stop->is_set()) {
        Take take;
        if (on_arrival) {
            if (!_take_on_arrival(args, sent_seq, sent_idle, turns, take)) break;
        } else {
            take = _take_paced(args, sent_seq);
        }
        BgrFramePtr frame = std::move(take.frame);
        const bool is_new = take.is_new, caught = take.caught, waited = take.waited;
        const auto t0 = Clock::now();
        const bool idle = !frame;
        if (idle) frame = args.idle;
        bool sent = false, fitted_now = false;
        try {
            if (frame != fitted_from) {
                // Fitted once per new frame; the next passes send the fitted picture.
                BgrFramePtr out = letterbox_bgr(frame, out_w, out_h);
                fitted_now = out != frame && !idle;
                fitted_from = frame;
                fitted = std::move(out);
            }
            sent = args.sink->send_bgr(fitted).ok;  // a failed send is tried again next pass
        } catch (const std::exception&) {
        }
        {
            std::lock_guard lk(slot.lock);
            SoftcamCounters& c = slot.counts;
            if (fitted_now) ++c.fitted;
            if (!sent) {
                ++c.failed_sends;
            } else {
                ++c.passes;
                if (idle) {
                    ++c.idle;
                } else if (is_new) {
                    ++c.sent_new;
                } else {
                    ++c.repeats;
                }
                if (caught && is_new) ++c.caught;
            }
        }
        // A replaced live frame is freed here, not under the slot's lock.
        frame.reset();
        if (idle) {
            fitted_from.reset();
            fitted.reset();
        }
        if (on_arrival) {
            turns.last_send = t0;
            continue;
        }
        due = next_pass_due(due, t0, interval, waited);
        const auto remaining = due - Clock::now();
        if (remaining > Clock::duration::zero()) args.stop->wait_for(remaining);
    }
    // Let go of the camera before saying so: after a normal stop the output
    // then holds the last reference and deletes the camera on its own thread;
    // after a stop that gave up waiting, this is the last reference and the
    // camera goes here, after the send that held the thread up.
    args.sink.reset();
    args.ended->set();
}

SoftcamOutput::SoftcamOutput(int width, int height, double fps, bool enabled)
    : _width(snap4(width)),
      _height(snap4(height)),
      _fps(fps),
      _enabled(enabled),
      _slot(std::make_shared<LiveSlot>()) {}

SoftcamOutput::~SoftcamOutput() { stop(); }

void SoftcamOutput::start() {
    if (!_enabled) return;
    stop();
    _stop = std::make_shared<StopEvent>();
    _ended = std::make_shared<StopEvent>();
    CameraSinkOpenResult opened;
    if (_opener) {
        opened = _opener(_width, _height, _fps);
    } else {
        SoftcamSinkOpenResult library = SoftcamSink::open(_width, _height, _fps, _program_dir);
        opened = {std::move(library.sink), library.message, "Softcam error"};
    }
    _idle = _make_idle_frame(_width, _height);
    _error_label = opened.error_label;
    if (!opened.ok()) {
        _error = opened.message;
        _ready_text.clear();
        return;
    }
    _error.reset();
    _ready_text = opened.sink->ready_text();
    _sink = std::move(opened.sink);
    try {
        const double interval = feeder_interval_s(_fps);
        _thread = std::thread(_feeder_loop, FeederArgs{_slot, _sink, _idle, _stop, _ended, interval,
                                                       std::max(0.0, _catch_window) * interval});
    } catch (const std::exception& e) {
        // No thread to feed it: the camera would only ever show its own blank.
        _sink->close();
        _sink.reset();
        _error = e.what();
    }
}

std::string SoftcamOutput::status_text() const {
    if (_error) return _error_label + " · " + *_error;
    return _ready_text;
}

void SoftcamOutput::stop() {
    if (_stop) _stop->set();
    _slot->arrived.notify_all();
    if (_thread.joinable()) {
        const auto wait = std::chrono::duration<double>(std::max(0.0, _stop_wait_s));
        if (_ended->wait_for(wait)) {
            _thread.join();
        } else {
            // Stuck inside the library: the thread keeps its own reference to
            // the camera and deletes it once the send returns.
            _thread.detach();
            _sink.reset();
        }
    }
    if (_sink) {
        _sink->close();
        _sink.reset();
    }
}

void SoftcamOutput::set_live_frame(BgrFramePtr frame) {
    LiveSlot& slot = *_slot;
    {
        std::lock_guard lk(slot.lock);
        if (slot.live && slot.seq != slot.taken_seq) ++slot.counts.never_sent;
        slot.live.swap(frame);
        if (slot.live) {
            ++slot.counts.frames_set;
            ++slot.seq;
            const auto now = Clock::now();
            const double spacing = std::chrono::duration<double>(now - slot.last_arrival).count();
            if (slot.run > 0 && spacing < 1.0) {
                slot.spacing_s = slot.run == 1 ? spacing : 0.875 * slot.spacing_s + 0.125 * spacing;
                ++slot.run;
            } else {
                slot.run = 1;  // the first frame, or one after a pause
                slot.spacing_s = 0;
            }
            slot.last_arrival = now;
        } else {
            slot.run = 0;
        }
    }
    slot.arrived.notify_one();
    // `frame` now holds the replaced picture and is freed outside the lock.
}

void SoftcamOutput::clear_live() { set_live_frame(nullptr); }

SoftcamCounters SoftcamOutput::counters() const {
    std::lock_guard lk(_slot->lock);
    return _slot->counts;
}

}  // namespace qv

namespace qv {

OutputStatus SoftcamOutput::output_status() const {
    if (_error) return {OutputStatus::State::failed, "error: " + *_error};
    if (running()) return {OutputStatus::State::running, {}};
    return {OutputStatus::State::off, _enabled ? "not started" : "off"};
}

}  // namespace qv
