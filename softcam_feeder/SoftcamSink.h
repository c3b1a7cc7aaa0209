#pragma once
// One open virtual camera: the camera library loaded from the file that
// find_softcam_dll names, and the camera it created. The camera is deleted
// by close() or, at the latest, when the sink goes.
//
// Threads: open() on the thread that starts the output (the UI thread);
// send_bgr() on the feeder thread; close() on the thread that stops the
// output. A close() that comes while a send is in progress waits for that
// send to return, so the camera is never deleted under a send.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "common/BgrFrame.h"
#include "platform/DynamicLibrary.h"
#include "softcam_feeder/CameraSink.h"
#include "softcam_feeder/SoftcamApi.h"

namespace qv {

class SoftcamSink;

struct SoftcamSinkOpenResult {
    std::unique_ptr<SoftcamSink> sink;  // absent on failure
    std::string message;                // why there is no sink

    bool ok() const { return sink != nullptr; }
};

class SoftcamSink final : public CameraSink {
public:
    // Sizes are snapped with snap4. `program_dir` is where the library is
    // searched first; empty means the running executable's directory.
    // Failure texts: "softcam.dll not found", the platform's loader text
    // (a library that cannot be loaded or lacks one of the three functions),
    // "scCreateCamera failed".
    static SoftcamSinkOpenResult open(int width, int height, double fps,
                                      const std::filesystem::path& program_dir = {});

    // Sends one picture, letterboxed first when its size differs from the
    // sink's. A frame of the sink's size goes out as it is, without a copy.
    SoftcamSendResult send_bgr(const BgrFramePtr& frame) override;

    // Deletes the camera once; later calls do nothing.
    void close() override;
    bool is_open() const;

    int width() const override { return _width; }
    int height() const override { return _height; }
    // "Softcam ready · Quillmarsh Camera".
    std::string ready_text() const override;
    const std::filesystem::path& library_path() const { return _library->path(); }

    class Key {
        friend class SoftcamSink;
        Key() = default;
    };
    SoftcamSink(Key, int width, int height, std::unique_ptr<DynamicLibrary> library,
                softcam_api::ScSendFrameFn send, softcam_api::ScDeleteCameraFn destroy, void* camera);
    ~SoftcamSink() override;
    SoftcamSink(const SoftcamSink&) = delete;
    SoftcamSink& operator=(const SoftcamSink&) = delete;

private:
    const int _width;
    const int _height;
    // Declared first so that it is unloaded last, after the camera is gone.
    std::unique_ptr<DynamicLibrary> _library;
    softcam_api::ScSendFrameFn _send;
    softcam_api::ScDeleteCameraFn _delete;

    // Held across each library call on the camera, so that delete never
    // overlaps a send. Guards _camera.
    mutable std::mutex _call_lock;
    void* _camera;  // null once closed
};

}  // namespace qv
