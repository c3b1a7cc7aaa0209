#pragma once
// Which camera output the app feeds: the PipeWire node where a PipeWire
// daemon answers, else the camera library beside the executable, else
// nothing, with a status text that says what is missing and how to get it.
// `--camera pipewire|softcam` forces one of the two.
//
// Threads: the opener runs where SoftcamOutput::start() runs (UI thread);
// it only connects to local sockets and loads a library.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "softcam_feeder/CameraSink.h"

namespace qv {

enum class CameraKind { Auto, PipeWire, Softcam };

// "pipewire" and "softcam"; nothing for any other text.
std::optional<CameraKind> parse_camera_kind(std::string_view text);

// The text after "Camera error · " when neither output could be had
// (`pipewire_reason` and `softcam_reason` are the two failures).
std::string no_camera_output_text(const std::string& pipewire_reason, const std::string& softcam_reason);

// How the two outputs are opened; tests hand in their own.
struct CameraOpeners {
    CameraSinkOpener pipewire;
    CameraSinkOpener softcam;
};

// The real openers: the PipeWire node (a failure when the build has none)
// and the camera library looked for first in `program_dir` (empty: the
// executable's directory).
CameraOpeners real_camera_openers(const std::filesystem::path& program_dir = {});

// The choice as one opener. Auto tries PipeWire, then the library; where
// the build has no PipeWire camera, Auto is the library alone, with its own
// texts. A forced output is tried alone and keeps its own failure.
CameraSinkOpener choose_camera_output(CameraKind kind, CameraOpeners openers, bool pipewire_built);

}  // namespace qv
