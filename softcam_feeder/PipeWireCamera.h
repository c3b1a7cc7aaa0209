#pragma once
// The camera as a PipeWire node the app owns (Linux desktops): a
// Video/Source with media.role Camera, so browsers and video-call
// applications list it beside real cameras, also through the camera portal.
// It offers BGRx, YUY2 and I420 at the output size and rate, each its own
// format, and converts the BGR pictures to the negotiated one with swscale.
//
// The node drives its own graph: a picture goes out when send_bgr() hands it
// over (the feeder calls it as soon as Program's decoder publishes one, and
// repeats the last on its own schedule), not on a clock of the graph.
//
// Built only where libpipewire-0.3 was found; elsewhere opening fails with
// PIPEWIRE_NOT_BUILT.
//
// Threads: open() on the thread that starts the output (it connects to the
// daemon's local socket and returns without waiting for a reader);
// send_bgr() on the feeder thread; the node's own events on PipeWire's loop
// thread ("pw-data-loop"/"pw-thread-loop"), which only copy the converted
// picture into a buffer under the loop's lock.
#include <string>

#include "softcam_feeder/CameraSink.h"

namespace qv {

// The node's names: what applications show, and its id in the graph.
inline constexpr const char* PIPEWIRE_CAMERA_DESCRIPTION = "Quillmarsh Camera";
inline constexpr const char* PIPEWIRE_CAMERA_NODE_NAME = "quillmarsh_camera";

inline constexpr const char* PIPEWIRE_CAMERA_READY = "Camera ready · Quillmarsh Camera (PipeWire)";
inline constexpr const char* PIPEWIRE_NO_DAEMON = "no PipeWire daemon answers";
inline constexpr const char* PIPEWIRE_NOT_BUILT = "this build was made without PipeWire";

struct PipeWireCameraOptions {
    std::string node_name = PIPEWIRE_CAMERA_NODE_NAME;
    std::string description = PIPEWIRE_CAMERA_DESCRIPTION;
};

// Whether this build has the PipeWire camera at all.
bool pipewire_camera_built();

// A running node of width x height at fps; on failure the message is
// PIPEWIRE_NO_DAEMON, PIPEWIRE_NOT_BUILT or PipeWire's own text.
CameraSinkOpenResult open_pipewire_camera(int width, int height, double fps,
                                          const PipeWireCameraOptions& options = {});

}  // namespace qv
