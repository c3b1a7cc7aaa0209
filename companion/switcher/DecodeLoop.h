#pragma once
// The body of a connection's decode thread: takes the connection's access
// units in order, decodes every one, converts pictures to BGR frames (for
// a source that is not on Program at most once per preview interval),
// keeps the newest in the source's latest-frame slot and, while the source
// is Program, hands each frame to the virtual camera. It watches for a
// growing backlog and for a first picture that does not come, and asks the
// phone for a keyframe then.
//
// The loop knows its source, its queue and what the app hands it as
// callbacks; it holds nothing of the window. It runs until the
// connection's stop event is set.
//
// Outside input: a picture larger than the decoder takes is refused (its
// units are parsed, never decoded) and the source's status says so until a
// picture of an allowed size comes; a video queue that ran over its bound
// says so the same way until the next picture.
//
// Threads: the decode thread only. The callbacks are called on it:
// is_program and to_camera must be safe from any thread; the post_*
// callbacks hand work to the UI thread; request_keyframe hands the request
// to the source's keyframe pacer and returns at once, so a phone that does
// not answer never holds decoding up, and pace_keyframes (once per pass)
// lets the pacer send an ask it had to hold back.
#include <functional>
#include <memory>
#include <string>

#include "common/BgrFrame.h"
#include "common/StopEvent.h"
#include "companion/switcher/PhoneSource.h"
#include "companion/switcher/SourceConnection.h"

namespace qv {

struct DecodeLoopTiming {
    int backlog_depth = 60;             // more than this many queued units is a backlog
    int backlog_passes = 8;             // passes in a row before a resync
    double backlog_pause_s = 0.002;     // after a backlog resync
    double empty_pause_s = 0.001;       // when the queue is empty
    double first_keyframe_ask_s = 1.2;  // after the connect, without a picture
    double keyframe_spacing_s = 1.0;    // between such requests
    double preview_interval_s = 1.0 / 12.0;
    double notice_hold_s = 1.0;  // a trouble notice stands at least this long after its latest trouble
};

struct DecodeLoopContext {
    PhoneSourcePtr source;
    // This connection's queue, stop event and connect time; never the
    // source's current one, which a later connect replaces.
    SourceConnectionPtr connection;
    std::function<bool()> is_program;
    std::function<void(BgrFramePtr)> to_camera;
    std::function<void()> request_keyframe;
    std::function<void()> pace_keyframes;
    std::function<void()> post_rebuild_tiles;
    // Posts "{name} · {text}" to the status line, with the name as it is
    // when the step runs.
    std::function<void(std::string)> post_status_line;
};

inline constexpr const char* WAITING_FOR_KEYFRAME = "waiting for keyframe…";
inline constexpr const char* QUEUE_OVERFLOW_TEXT = "Stream overflow · video dropped, waiting for keyframe…";
// "Picture too large · {width}x{height} — set the phone to 4K or less"
std::string picture_too_large_text(int width, int height);

void _decode_loop(DecodeLoopContext ctx, DecodeLoopTiming timing = {});

}  // namespace qv
