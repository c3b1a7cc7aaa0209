#pragma once
// The switcher's record of one phone source.
//
// Shared ownership: the registry holds the record, a connection's decode
// thread holds it too, and a record dropped from the registry stays valid
// until that thread lets go.
//
// Threads: the UI thread writes every field except these, which other
// threads share with it:
//   - status: any thread, replaced whole (SharedText);
//   - latest_bgr, latest_previews and frame_id: written by the decode
//     thread under latest_lock, read under it by the UI thread;
//   - control, control_worker and keyframes: the objects are shared (each
//     has its own locks); the pointers are set once, when the record is made.
// `conn` is replaced only by the UI thread at a connect; the connection's
// threads hold the connection they were started with (see
// SourceConnection), never this field.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "common/BgrFrame.h"
#include "common/PreviewFrame.h"
#include "companion/switcher/SharedText.h"
#include "companion/switcher/SourceConnection.h"

namespace qv {

class ControlClient;
class ControlWorker;
class KeyframePacer;
struct ControlOptions;

struct PhoneSource {
    // A source with a control client of `control_options` and its worker.
    PhoneSource(std::string key_, std::string name_, std::string host_, int port_);
    PhoneSource(std::string key_, std::string name_, std::string host_, int port_,
                const ControlOptions& control_options);

    const std::string key;
    std::string name;
    std::string host;
    int port = 0;  // stream port; the control channel listens on port + 1

    SourceConnectionPtr conn = std::make_shared<SourceConnection>();
    // One client for all connections of the source; every request to it,
    // and the connect's stream-port test, runs on its worker's thread.
    std::shared_ptr<ControlClient> control;
    std::shared_ptr<ControlWorker> control_worker;
    // Every "request_keyframe" to the phone, from the decode thread and
    // from cuts, goes through it: at most one in flight, two a second.
    std::shared_ptr<KeyframePacer> keyframes;
    // A control connect waits on the worker (set by the UI thread when it
    // queues one, cleared by the worker when it starts).
    const std::shared_ptr<std::atomic<bool>> control_connect_queued =
        std::make_shared<std::atomic<bool>>(false);

    SharedText status{"idle"};
    bool connected = false;        // from a completed connect until the source is stopped
    bool unreachable = false;      // the last connect found nothing listening (UI thread)
    std::string unreachable_text;  // what to do about it, as the status line said it (UI thread)
    // A control connect is under way on the worker (set and cleared there).
    const std::shared_ptr<std::atomic<bool>> control_connecting = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ConnectAttempt> pending;  // a connect waiting for its stream-port test

    // The latest-frame slot, guarded by latest_lock. frame_id counts every
    // picture published (every Program picture, a source's previews at
    // their throttled rate). latest_bgr is the newest picture made for the
    // virtual camera (fitted to its size) while the source is on Program.
    // latest_previews are the newest previews, made at the sizes the window
    // shows them at, with a counter of their own.
    mutable std::mutex latest_lock;
    BgrFramePtr latest_bgr;
    long long frame_id = 0;
    struct Previews {
        PreviewFramePtr tile;
        PreviewFramePtr program_view;  // made only while the source is on Program
        long long id = 0;              // counts every new set of previews
    };
    Previews latest_previews;

    // The latest frame and its counter, read together.
    std::pair<BgrFramePtr, long long> latest() const {
        std::lock_guard lk(latest_lock);
        return {latest_bgr, frame_id};
    }
    Previews previews() const {
        std::lock_guard lk(latest_lock);
        return latest_previews;
    }
};

using PhoneSourcePtr = std::shared_ptr<PhoneSource>;

}  // namespace qv
