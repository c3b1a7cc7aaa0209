#pragma once
// The three plain C entry points that the camera library exports, declared
// from what this program relies on of them. The library is loaded at run
// time (SoftcamSink), so only the function pointer types and the exported
// names are needed here.
#include <cstdint>

namespace qv::softcam_api {

// Returns the camera handle, or null when no camera could be made. A
// non-null handle takes frames of exactly width x height.
using ScCreateCameraFn = void* (*)(std::int32_t width, std::int32_t height, float framerate);
// `image_bits` points at width * height * 3 bytes of BGR, rows top to bottom
// with no gap between rows. The library is done with the bytes on return.
using ScSendFrameFn = void (*)(void* camera, const void* image_bits);
// The handle is never used again afterwards.
using ScDeleteCameraFn = void (*)(void* camera);

inline constexpr const char* SC_CREATE_CAMERA = "scCreateCamera";
inline constexpr const char* SC_SEND_FRAME = "scSendFrame";
inline constexpr const char* SC_DELETE_CAMERA = "scDeleteCamera";

}  // namespace qv::softcam_api
