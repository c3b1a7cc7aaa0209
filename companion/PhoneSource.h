#pragma once
// The switcher's record of one phone source.
//
// Shared ownership: the registry holds the record, a connection's decode
// thread holds it too, and a record dropped from the registry stays valid
// until that thread lets go. Each connection has its own queues and its own
// stop event, so the threads of an earlier connection never run beside a
// later one's: a new connect hands fresh ones to fresh threads.
//
// Threads: the UI thread writes every field except these, which the
// receiver and decode threads share with it:
//   - status: any thread, replaced whole (SharedText);
//   - latest_bgr and frame_id: written together by the decode thread under
//     latest_lock, read together under it by the UI thread.
// buffer, audio and stop are replaced only by the UI thread at a connect;
// the connection's threads use the objects they were started with.
#include <memory>
#include <mutex>
#include <string>

#include "common/BgrFrame.h"
#include "common/StopEvent.h"
#include "companion/SharedText.h"

namespace qv {

class FrameBuffer;
class AudioBuffer;
class ControlClient;

struct PhoneSource {
    PhoneSource(std::string key_, std::string name_, std::string host_, int port_);

    const std::string key;
    std::string name;
    std::string host;
    int port = 0;  // stream port; the control channel listens on port + 1

    std::shared_ptr<FrameBuffer> buffer;
    std::shared_ptr<AudioBuffer> audio;
    std::shared_ptr<ControlClient> control;  // one client for all connections
    std::shared_ptr<StopEvent> stop;         // the current connection's

    SharedText status{"idle"};
    bool connected = false;
    double connect_mono = 0.0;  // monotonic seconds of the latest connect

    mutable std::mutex latest_lock;
    BgrFramePtr latest_bgr;  // guarded by latest_lock
    long long frame_id = 0;  // guarded by latest_lock

    // The latest frame and its counter, read together.
    std::pair<BgrFramePtr, long long> latest() const {
        std::lock_guard lk(latest_lock);
        return {latest_bgr, frame_id};
    }
};

using PhoneSourcePtr = std::shared_ptr<PhoneSource>;

}  // namespace qv
