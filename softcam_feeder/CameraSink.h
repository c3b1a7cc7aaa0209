#pragma once
// One open virtual camera as the feeder sees it: pictures of exactly the
// sink's size go in, one per feeder pass. SoftcamSink (the camera library)
// and the PipeWire camera node are the two; tests hand in their own.
//
// Threads: send_bgr() on the feeder thread; close() on the thread that stops
// the output (a close during a send waits for that send); the rest on any
// thread.
#include <functional>
#include <memory>
#include <string>

#include "common/BgrFrame.h"

namespace qv {

struct SoftcamSendResult {
    bool ok = false;
    std::string message;
};

class CameraSink {
public:
    virtual ~CameraSink() = default;
    // Sends one picture; a frame of another size is letterboxed first.
    virtual SoftcamSendResult send_bgr(const BgrFramePtr& frame) = 0;
    // Ends the camera once; later calls do nothing.
    virtual void close() = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // True when the sink wants each new Program picture as soon as it is
    // stored, the feeder repeating the last one on its own schedule only
    // while none arrives; false for a camera read at its own fixed rate.
    virtual bool sends_on_arrival() const { return false; }
    // The status line's text while this camera runs, for example
    // "Softcam ready · Quillmarsh Camera".
    virtual std::string ready_text() const = 0;
};

struct CameraSinkOpenResult {
    std::shared_ptr<CameraSink> sink;  // absent on failure
    std::string message;               // why there is no sink
    // How the status line begins when there is none: "Softcam error" for
    // the camera library, "Camera error" when no camera output could be had.
    std::string error_label = "Softcam error";

    bool ok() const { return sink != nullptr; }
};

// Opens a camera of width x height at fps (sizes already snapped). Called
// by SoftcamOutput::start() on its thread.
using CameraSinkOpener = std::function<CameraSinkOpenResult(int width, int height, double fps)>;

}  // namespace qv
