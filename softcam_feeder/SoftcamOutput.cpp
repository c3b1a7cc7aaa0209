#include "softcam_feeder/SoftcamOutput.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "platform/Thread.h"
#include "softcam_feeder/SoftcamFrames.h"

namespace qv {

namespace {
using Clock = std::chrono::steady_clock;
}

double feeder_interval_s(double fps) {
    if (!(fps >= 1.0)) return 1.0;  // also NaN
    return 1.0 / fps;
}

// Feeder thread. Each pass lasts at least one interval measured on the
// steady clock from the pass's own start, so the time a send takes is part
// of the interval; a late pass is not made up by extra passes.
void SoftcamOutput::_feeder_loop(FeederArgs args) {
    set_current_thread_name(FEEDER_THREAD_NAME);
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(args.interval_s));
    while (!args.stop->is_set()) {
        const auto t0 = Clock::now();
        BgrFramePtr frame;
        {
            std::lock_guard lk(args.slot->lock);
            frame = args.slot->live;
        }
        if (!frame) frame = args.idle;
        try {
            args.sink->send_bgr(frame);  // a failed send is tried again next pass
        } catch (const std::exception&) {
        }
        frame.reset();  // a replaced live frame is freed here, not under the slot's lock
        const auto remaining = t0 + interval - Clock::now();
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
    SoftcamSinkOpenResult opened = SoftcamSink::open(_width, _height, _fps, _program_dir);
    _idle = _make_idle_frame(_width, _height);
    if (!opened.ok()) {
        _error = opened.message;
        return;
    }
    _error.reset();
    _sink = std::move(opened.sink);
    try {
        _thread = std::thread(_feeder_loop,
                              FeederArgs{_slot, _sink, _idle, _stop, _ended, feeder_interval_s(_fps)});
    } catch (const std::exception& e) {
        // No thread to feed it: the camera would only ever show its own blank.
        _sink->close();
        _sink.reset();
        _error = e.what();
    }
}

void SoftcamOutput::stop() {
    if (_stop) _stop->set();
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
    {
        std::lock_guard lk(_slot->lock);
        _slot->live.swap(frame);
    }
    // `frame` now holds the replaced picture and is freed outside the lock.
}

void SoftcamOutput::clear_live() { set_live_frame(nullptr); }

}  // namespace qv
