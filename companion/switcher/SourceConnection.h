#pragma once
// One connection of a source: its stop event, its queues and when it was
// made. A connect makes a new one and hands it to that connection's
// receiver and decode threads; they keep using it after a later connect
// has replaced it in the source record, and end once its stop event is
// set. Nothing in it is changed after it has been handed over, so the
// threads read it without a lock.
//
// A source that was never connected holds an idle connection: empty queues
// (the audio router may point at its audio queue when such a source is cut
// to Program), a clear stop event and a connect time of 0.
#include <memory>

#include "common/StopEvent.h"
#include "zt6s/AudioBuffer.h"
#include "zt6s/FrameBuffer.h"

namespace qv {

struct SourceConnection {
    explicit SourceConnection(double connect_mono_ = 0.0) : connect_mono(connect_mono_) {}

    const std::shared_ptr<FrameBuffer> buffer = std::make_shared<FrameBuffer>();
    const std::shared_ptr<AudioBuffer> audio = std::make_shared<AudioBuffer>();
    const std::shared_ptr<StopEvent> stop = std::make_shared<StopEvent>();
    // Monotonic seconds at the connect; the decode thread times its first
    // keyframe requests from it.
    const double connect_mono;
};

using SourceConnectionPtr = std::shared_ptr<SourceConnection>;

}  // namespace qv
