// Built instead of PipeWireCamera.cpp where libpipewire-0.3 was not found
// (and on systems without PipeWire): there is no PipeWire camera.
#include "softcam_feeder/PipeWireCamera.h"

namespace qv {

bool pipewire_camera_built() { return false; }

CameraSinkOpenResult open_pipewire_camera(int, int, double, const PipeWireCameraOptions&) {
    return {nullptr, PIPEWIRE_NOT_BUILT, "Camera error"};
}

}  // namespace qv
