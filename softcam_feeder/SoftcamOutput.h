#pragma once
// Keeps the virtual camera fed for the life of the application: a feeder
// thread ("Quillmarsh-Softcam") sends 30 pictures per second, the newest
// Program frame letterboxed to the output size or, while there is none, the
// idle card.
//
// Threads:
//  - start(), stop(), the setters and error() on the UI thread;
//  - set_live_frame() on the Program source's decode thread;
//  - clear_live() on the UI thread;
//  - the feeder loop on its own thread, started by start().
// The live-frame slot is guarded by its own lock, held for one pointer store
// or load only: never while scaling or sending, and no other lock is taken
// under it.
//
// stop() waits up to stop_wait_s (2.0 s) for the feeder thread. When the
// thread has ended, stop() deletes the camera itself. When it has not (the
// library is stuck inside a send), the thread is let go and keeps the last
// reference to the camera, which it deletes when that send returns, so the
// camera is never deleted under a send and start() may open a new one at once.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/BgrFrame.h"
#include "common/StopEvent.h"
#include "softcam_feeder/SoftcamConstants.h"
#include "softcam_feeder/SoftcamSink.h"

namespace qv {

// Seconds per feeder pass: 1 / max(1.0, fps), so at most one second.
double feeder_interval_s(double fps);

class SoftcamOutput {
public:
    explicit SoftcamOutput(int width = SOFTCAM_WIDTH, int height = SOFTCAM_HEIGHT, double fps = SOFTCAM_FPS,
                           bool enabled = true);
    // Stops the output.
    ~SoftcamOutput();
    SoftcamOutput(const SoftcamOutput&) = delete;
    SoftcamOutput& operator=(const SoftcamOutput&) = delete;

    // Opens a new camera and starts the feeder; nothing when not enabled.
    // Stops a running output first. On failure error() holds the reason and
    // nothing runs.
    void start();
    // Ends the feeder and deletes the camera. Any state, any number of times.
    void stop();

    // Stores the frame as the newest Program picture (a null frame clears).
    // Works in every state; a frame stored before start is sent once running.
    void set_live_frame(BgrFramePtr frame);
    void clear_live();

    int width() const { return _width; }
    int height() const { return _height; }
    double fps() const { return _fps; }
    bool enabled() const { return _enabled; }
    // Why the last start() failed to open the camera; absent after a
    // successful start or when none was tried. The application shows it as
    // "Softcam error · {error}".
    const std::optional<std::string>& error() const { return _error; }
    // Whether a feeder thread of this output is running (UI thread).
    bool running() const { return _thread.joinable(); }

    // Where the library is looked for first; empty (the default) means the
    // running executable's directory. Takes effect at the next start().
    void set_program_dir(std::filesystem::path dir) { _program_dir = std::move(dir); }
    void set_stop_wait_s(double seconds) { _stop_wait_s = seconds; }

private:
    // The live frame, shared with the feeder thread. The thread holds it
    // too, so it stays valid for a thread that stop() had to let go.
    struct LiveSlot {
        std::mutex lock;
        BgrFramePtr live;  // guarded by lock
    };
    struct FeederArgs {
        std::shared_ptr<LiveSlot> slot;
        std::shared_ptr<SoftcamSink> sink;
        BgrFramePtr idle;
        std::shared_ptr<StopEvent> stop;
        std::shared_ptr<StopEvent> ended;
        double interval_s;
    };
    static void _feeder_loop(FeederArgs args);

    const int _width;
    const int _height;
    const double _fps;
    const bool _enabled;
    std::filesystem::path _program_dir;
    double _stop_wait_s = SOFTCAM_STOP_WAIT_S;

    std::shared_ptr<LiveSlot> _slot;

    // Per start: the thread, its stop event, the event it sets on its way
    // out, and the open camera. UI thread only.
    std::thread _thread;
    std::shared_ptr<StopEvent> _stop;
    std::shared_ptr<StopEvent> _ended;
    std::shared_ptr<SoftcamSink> _sink;
    BgrFramePtr _idle;  // drawn at each start
    std::optional<std::string> _error;
};

}  // namespace qv
