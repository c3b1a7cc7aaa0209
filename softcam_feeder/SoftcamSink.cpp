/*
 * Opens a virtual camera through functions looked up by name in a library loaded at run time, and
 * sends BGR pictures to it. The static open() finds and loads the library, resolves the create,
 * send and delete functions, creates the camera and only then builds the sink that owns both.
 * Sending and closing take the same mutex and test the camera pointer under it, so a send after
 * close() returns a failure instead of using a deleted handle.
 */
#include "softcam_feeder/SoftcamSink.h"

#include <exception>

#include "softcam_feeder/SoftcamConstants.h"
#include "softcam_feeder/SoftcamFrames.h"
#include "softcam_feeder/SoftcamLibrarySearch.h"

namespace qv {

using namespace softcam_api;

SoftcamSinkOpenResult SoftcamSink::open(int width, int height, double fps,
                                        const std::filesystem::path& program_dir) {
    // 1283x722 becomes 1280x720; the camera is created with this size and send_bgr letterboxes to
    // it.
    int w = snap4(width);
    int h = snap4(height);
    std::optional<std::filesystem::path> path =
        program_dir.empty() ? find_softcam_dll() : find_softcam_dll(program_dir);
    if (!path) return {nullptr, SOFTCAM_NOT_FOUND};

    DynamicLibraryOpenResult loaded = DynamicLibrary::open(*path);
    if (!loaded.ok()) return {nullptr, loaded.message};
    // All three functions are resolved before the camera is created, so a library that lacks one
    // is turned down while there is no camera to delete.
    DynamicLibrarySymbol create = loaded.library->symbol(SC_CREATE_CAMERA);
    if (!create.ok()) return {nullptr, create.message};
    DynamicLibrarySymbol send = loaded.library->symbol(SC_SEND_FRAME);
    if (!send.ok()) return {nullptr, send.message};
    DynamicLibrarySymbol destroy = loaded.library->symbol(SC_DELETE_CAMERA);
    if (!destroy.ok()) return {nullptr, destroy.message};

    void* camera = reinterpret_cast<ScCreateCameraFn>(create.address)(w, h, static_cast<float>(fps));
    if (camera == nullptr) return {nullptr, SOFTCAM_CREATE_FAILED};

    return {std::make_unique<SoftcamSink>(Key{}, w, h, std::move(loaded.library),
                                          reinterpret_cast<ScSendFrameFn>(send.address),
                                          reinterpret_cast<ScDeleteCameraFn>(destroy.address), camera),
            {}};
}

SoftcamSink::SoftcamSink(Key, int width, int height, std::unique_ptr<DynamicLibrary> library,
                         ScSendFrameFn send, ScDeleteCameraFn destroy, void* camera)
    : _width(width),
      _height(height),
      _library(std::move(library)),
      _send(send),
      _delete(destroy),
      _camera(camera) {}

SoftcamSink::~SoftcamSink() { close(); }

SoftcamSendResult SoftcamSink::send_bgr(const BgrFramePtr& frame) {
    BgrFramePtr out;
    try {
        // A BgrFrame is always one block of rows without gaps, so a frame of
        // the right size is handed over in place.
        out = letterbox_bgr(frame, _width, _height);
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    // Taken after the letterboxing, so a close() waits for the library call only and not for the
    // scaling.
    std::lock_guard lk(_call_lock);
    if (_camera == nullptr) return {false, "camera closed"};
    _send(_camera, out->data.data());
    return {true, {}};
}

void SoftcamSink::close() {
    std::lock_guard lk(_call_lock);
    if (_camera == nullptr) return;
    // The library reports nothing back from delete; whatever happens, the
    // handle is never used again.
    _delete(_camera);
    _camera = nullptr;
}

std::string SoftcamSink::ready_text() const { return std::string("Softcam ready · ") + DEVICE_NAME; }

bool SoftcamSink::is_open() const {
    std::lock_guard lk(_call_lock);
    return _camera != nullptr;
}

}  // namespace qv
