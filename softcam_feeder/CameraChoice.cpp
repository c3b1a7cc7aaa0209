/*
 * Turns a camera choice into one opener that yields a sink or a failure text. The real openers
 * bring PipeWire and Softcam to one result type, and the choice then forwards one of them or
 * chains both. No camera is opened until the returned opener is called.
 */
#include "softcam_feeder/CameraChoice.h"

#include "softcam_feeder/PipeWireCamera.h"
#include "softcam_feeder/SoftcamSink.h"

namespace qv {

std::optional<CameraKind> parse_camera_kind(std::string_view text) {
    if (text == "pipewire") return CameraKind::PipeWire;
    if (text == "softcam") return CameraKind::Softcam;
    return std::nullopt;
}

std::string no_camera_output_text(const std::string& pipewire_reason, const std::string& softcam_reason) {
    return "PipeWire: " + pipewire_reason + ", Softcam: " + softcam_reason +
           " — start PipeWire in the desktop session (pipewire and wireplumber), or put softcam.dll beside "
           "the "
           "program";
}

CameraOpeners real_camera_openers(const std::filesystem::path& program_dir) {
    CameraOpeners o;
    o.pipewire = [](int w, int h, double fps) { return open_pipewire_camera(w, h, fps); };
    // The directory is captured by value because the opener can outlive the caller's argument.
    o.softcam = [program_dir](int w, int h, double fps) {
        SoftcamSinkOpenResult r = SoftcamSink::open(w, h, fps, program_dir);
        return CameraSinkOpenResult{std::move(r.sink), r.message, "Softcam error"};
    };
    return o;
}

CameraSinkOpener choose_camera_output(CameraKind kind, CameraOpeners openers, bool pipewire_built) {
    switch (kind) {
        case CameraKind::PipeWire: {
            return [pw = std::move(openers.pipewire)](int w, int h, double fps) {
                CameraSinkOpenResult r = pw(w, h, fps);
                // The result's label defaults to "Softcam error", so a PipeWire failure must
                // replace it.
                if (!r.ok()) {
                    r.error_label = "Camera error";
                    r.message = "PipeWire: " + r.message;
                }
                return r;
            };
        }
        case CameraKind::Softcam:
            return std::move(openers.softcam);
        case CameraKind::Auto:
            break;
    }
    if (!pipewire_built) return std::move(openers.softcam);
    // Softcam is tried only after PipeWire fails, so at most one sink comes back; when both fail,
    // their two reasons are joined in one text.
    return [o = std::move(openers)](int w, int h, double fps) {
        CameraSinkOpenResult pw = o.pipewire(w, h, fps);
        if (pw.ok()) return pw;
        CameraSinkOpenResult sc = o.softcam(w, h, fps);
        if (sc.ok()) return sc;
        return CameraSinkOpenResult{nullptr, no_camera_output_text(pw.message, sc.message), "Camera error"};
    };
}

}  // namespace qv
