#pragma once
// One connection of a source: its stop event, its queues and when it was
// made. A connect makes a new one and hands it to that connection's
// receiver and decode threads; they keep using it after a later connect
// has replaced it in the source record, and end once its stop event is
// set. Nothing in it is changed after it has been handed over, so the
// threads read it without a lock; the queues and the decode counters keep
// their own.
//
// A source that was never connected holds an idle connection: empty queues
// (the audio router may point at its audio queue when such a source is cut
// to Program), a clear stop event and a connect time of 0.
#include <atomic>
#include <memory>

#include "common/StopEvent.h"
#include "companion/switcher/DecodeCounters.h"
#include "zt6s/AudioBuffer.h"
#include "zt6s/FrameBuffer.h"
#include "zt6s/ReceiverCounters.h"

namespace qv {

// One press of connect, from its stream-port test on. The UI thread
// compares a source's pending attempt with the one a result belongs to, so
// a result that arrives after a stop is dropped; a stop also marks the
// attempt cancelled, which the source's worker reads before it connects
// the control channel and after.
struct ConnectAttempt {
    std::atomic<bool> cancelled{false};
};

struct SourceConnection {
    explicit SourceConnection(double connect_mono_ = 0.0, std::shared_ptr<ConnectAttempt> attempt_ = {})
        : connect_mono(connect_mono_), attempt(std::move(attempt_)) {}

    const std::shared_ptr<FrameBuffer> buffer = std::make_shared<FrameBuffer>();
    const std::shared_ptr<AudioBuffer> audio = std::make_shared<AudioBuffer>();
    const std::shared_ptr<StopEvent> stop = std::make_shared<StopEvent>();
    // Monotonic seconds at the connect; the decode thread times its first
    // keyframe requests from it.
    const double connect_mono;
    // The attempt that made it (none for the idle connection).
    const std::shared_ptr<ConnectAttempt> attempt;
    // Written by this connection's decode thread, read by anyone.
    DecodeCounters decode;
    // Written by this connection's receiver thread, read by anyone.
    ReceiverCounters receiver;
};

using SourceConnectionPtr = std::shared_ptr<SourceConnection>;

}  // namespace qv
