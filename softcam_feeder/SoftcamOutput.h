#pragma once
// Keeps the virtual camera fed for the life of the application: a feeder
// thread ("Quillmarsh-Softcam") sends 30 pictures per second, the newest
// Program frame letterboxed to the output size or, while there is none, the
// idle card.
//
// A frame of another size is fitted once, when a pass first takes it, and
// the fitted picture is sent again by later passes; the decode loop hands
// over frames made at the output size, which go out as they are.
//
// The phone's pictures and the feeder's passes run on two clocks of about
// the same rate. When a pass finds no new picture while the Program source
// delivers one at least every interval and the next is due within the
// catch window (a quarter interval), the pass waits for it, up to the end
// of the window, instead of sending the old one again: otherwise, with the
// two clocks near the same phase, a picture that comes a little late is
// replaced by the next before any pass takes it. The wait moves the
// schedule itself later, so the passes then run just behind the pictures.
//
// The passes keep to a schedule of exactly fps a second (next_pass_due):
// a pass that wakes a little late leaves the next one at its place. Were
// each pass to last one interval from its own start instead, the wake-up
// delays would add up to a feeder slower than a phone of the same rate
// (29.7 a second were measured), whose passes drift through the pictures'
// phase and lose one each time they go round. So no picture is lost to
// jitter or drift; against a phone faster than fps the feeder loses the
// surplus, and no more.
//
// A sink that wants pictures on arrival (the PipeWire node) is fed
// differently: a pass runs as soon as a new picture is stored, and repeats
// the last one when none came for one interval, never more than one
// interval's worth on average (a burst of two is let through at once, the
// rest waits for its turn), so the consumer sees each picture with the least
// delay and still no more than fps pictures per second. New pictures are
// paced by their own turns, which repeats never take: a repeat sent just
// before a late picture would otherwise leave a steady source one turn
// behind for as long as it keeps its rate, every later picture held back by
// up to an interval. Repeats take the turns new pictures leave over, so
// together they stay within the average as well.
//
// Everything the output drops is counted (counters()).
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
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/BgrFrame.h"
#include "common/OutputStatus.h"
#include "common/StopEvent.h"
#include "softcam_feeder/CameraSink.h"
#include "softcam_feeder/SoftcamConstants.h"

namespace qv {

// Seconds per feeder pass: 1 / max(1.0, fps), so at most one second.
double feeder_interval_s(double fps);

// The catch window's rule, for a pass that found no new picture: how long
// to wait for the next one, or 0 for not at all. The source counts as
// delivering at least every interval when it stored `run` frames in a row
// (3 at least) at a smoothed spacing of at most 1.1 intervals, the last
// less than two intervals ago; the next is then due one spacing after the
// last. The pass waits when that is at most `window_s` away (or already
// past), until `window_s` after it is due, and never longer than
// `window_s`. Seconds throughout; `since_last_s` is the time since the
// newest frame was stored. Pure; any thread.
double catch_wait_s(int run, double spacing_s, double since_last_s, double interval_s, double window_s);

// When the pass after one due at `due` that began at `start` is due: one
// interval after `due`, so that a pass woken late is made up by the next;
// but one interval after `start` when the pass was moved by a catch wait
// (the schedule follows the pictures) or began more than half an interval
// late (a long send or a stalled machine is not made up by a burst). Pure;
// any thread.
std::chrono::steady_clock::time_point next_pass_due(std::chrono::steady_clock::time_point due,
                                                    std::chrono::steady_clock::time_point start,
                                                    std::chrono::steady_clock::duration interval, bool moved);

// What the output has done since it was made; any thread.
struct SoftcamCounters {
    std::uint64_t frames_set = 0;    // frames stored by set_live_frame
    std::uint64_t never_sent = 0;    // frames replaced (or cleared) before any pass took them
    std::uint64_t passes = 0;        // feeder passes that sent a picture
    std::uint64_t sent_new = 0;      // passes that sent a frame for the first time
    std::uint64_t repeats = 0;       // passes that sent the previous frame again
    std::uint64_t idle = 0;          // passes that sent the idle card
    std::uint64_t fitted = 0;        // frames the feeder had to fit to the output size
    std::uint64_t caught = 0;        // passes that waited for a picture due within the catch window
    std::uint64_t failed_sends = 0;  // sends that failed (tried again next pass)
};

class SoftcamOutput : public OutputStatusSource {
    using Clock = std::chrono::steady_clock;

public:
    explicit SoftcamOutput(int width = SOFTCAM_WIDTH, int height = SOFTCAM_HEIGHT, double fps = SOFTCAM_FPS,
                           bool enabled = true);
    // Stops the output.
    ~SoftcamOutput() override;
    SoftcamOutput(const SoftcamOutput&) = delete;
    SoftcamOutput& operator=(const SoftcamOutput&) = delete;

    // Opens a new camera with the sink opener and starts the feeder; nothing
    // when not enabled.
    // Stops a running output first. On failure error() holds the reason and
    // nothing runs.
    void start();
    // Ends the feeder and deletes the camera. Any state, any number of times.
    void stop();

    // Stores the frame as the newest Program picture (a null frame clears).
    // Works in every state; a frame stored before start is sent once running.
    void set_live_frame(BgrFramePtr frame);
    void clear_live();
    SoftcamCounters counters() const;

    int width() const { return _width; }
    int height() const { return _height; }
    double fps() const { return _fps; }
    bool enabled() const { return _enabled; }
    // Why the last start() failed to open the camera; absent after a
    // successful start or when none was tried. The application shows it as
    // "Softcam error · {error}".
    const std::optional<std::string>& error() const { return _error; }
    // The status line's text after start(): the running camera's ready text
    // ("Softcam ready · Quillmarsh Camera", "Camera ready · Quillmarsh Camera
    // (PipeWire)"), or "{label} · {error}" ("Softcam error · …", "Camera
    // error · …"). Empty when nothing was started.
    std::string status_text() const;
    // Whether a feeder thread of this output is running (UI thread).
    bool running() const { return _thread.joinable(); }
    // Running, failed with error(), or off (not enabled, or not started).
    // UI thread.
    OutputStatus output_status() const override;

    // Where the library is looked for first; empty (the default) means the
    // running executable's directory. Takes effect at the next start().
    // Used by the default opener (the camera library alone).
    void set_program_dir(std::filesystem::path dir) { _program_dir = std::move(dir); }
    // How start() opens the camera; empty (the default) opens the camera
    // library from the program directory. Takes effect at the next start().
    void set_sink_opener(CameraSinkOpener opener) { _opener = std::move(opener); }
    void set_stop_wait_s(double seconds) { _stop_wait_s = seconds; }
    // How long before a picture is due a pass waits for it, as a part of
    // the interval (a quarter by default; 0 turns the waiting off). Takes
    // effect at the next start().
    void set_catch_window(double part_of_interval) { _catch_window = part_of_interval; }

private:
    // The live frame, shared with the feeder thread. The thread holds it
    // too, so it stays valid for a thread that stop() had to let go.
    struct LiveSlot {
        std::mutex lock;
        std::condition_variable arrived;  // a new frame was stored (for a pass waiting on one)
        // Guarded by lock:
        BgrFramePtr live;
        std::uint64_t seq = 0;        // counts stored frames; 0: none
        std::uint64_t taken_seq = 0;  // the newest frame a pass has taken
        Clock::time_point last_arrival{};
        double spacing_s = 0;  // smoothed time between stored frames
        int run = 0;           // frames stored in a row at a steady spacing
        SoftcamCounters counts;
    };
    struct FeederArgs {
        std::shared_ptr<LiveSlot> slot;
        std::shared_ptr<CameraSink> sink;
        BgrFramePtr idle;
        std::shared_ptr<StopEvent> stop;
        std::shared_ptr<StopEvent> ended;
        double interval_s;
        double catch_window_s;
    };
    static void _feeder_loop(FeederArgs args);
    // Waits for the pass's picture, in the two ways described above; sets
    // the frame (null: idle) and whether it is new. False once stopped.
    struct Take {
        BgrFramePtr frame;
        bool is_new = false;
        bool caught = false;
        bool waited = false;  // the pass waited in the catch window, caught or not
    };
    static Take _take_paced(const FeederArgs& args, std::uint64_t& sent_seq);
    // The on-arrival schedule: when the last send went out, and when the
    // next new picture and the next send of any kind would be on time at
    // exactly one per interval.
    struct ArrivalTurns {
        Clock::time_point last_send{};
        Clock::time_point new_turn;
        Clock::time_point any_turn;
    };
    static bool _take_on_arrival(const FeederArgs& args, std::uint64_t& sent_seq, bool& sent_idle,
                                 ArrivalTurns& turns, Take& take);

    const int _width;
    const int _height;
    const double _fps;
    const bool _enabled;
    std::filesystem::path _program_dir;
    double _stop_wait_s = SOFTCAM_STOP_WAIT_S;
    double _catch_window = 0.25;

    std::shared_ptr<LiveSlot> _slot;

    // Per start: the thread, its stop event, the event it sets on its way
    // out, and the open camera. UI thread only.
    std::thread _thread;
    std::shared_ptr<StopEvent> _stop;
    std::shared_ptr<StopEvent> _ended;
    std::shared_ptr<CameraSink> _sink;
    CameraSinkOpener _opener;
    std::string _error_label;
    std::string _ready_text;
    BgrFramePtr _idle;  // drawn at each start
    std::optional<std::string> _error;
};

}  // namespace qv
