#pragma once
// Fixed values of the virtual camera output and the texts it reports.
// SoftcamOutput reports only the failure itself (for example
// SOFTCAM_NOT_FOUND); the application prefixes "Softcam error · " when it
// puts the text on its status line.

namespace qv {

// The camera's name in the system's own texts and on the idle card. Other
// applications list the camera under the library's own name.
inline constexpr const char* DEVICE_NAME = "Quillmarsh Camera";
inline constexpr int SOFTCAM_WIDTH = 1280;
inline constexpr int SOFTCAM_HEIGHT = 720;
inline constexpr double SOFTCAM_FPS = 30.0;

// The library's file name, on every platform.
inline constexpr const char* SOFTCAM_DLL_NAME = "softcam.dll";

inline constexpr const char* SOFTCAM_NOT_FOUND = "softcam.dll not found";
inline constexpr const char* SOFTCAM_CREATE_FAILED = "scCreateCamera failed";

// Second line of the idle card; drawn with the ellipsis as three full stops
// because the Hershey fonts have no glyph for it.
inline constexpr const char* IDLE_WAITING_TEXT = "Waiting for phone…";

// Logical name of the feeder thread. Linux keeps only 15 characters of a
// thread name, so the kernel shows FEEDER_THREAD_NAME cut to that length.
inline constexpr const char* FEEDER_THREAD_NAME = "Quillmarsh-Softcam";

// How long stop() waits for the feeder thread before it lets it go.
inline constexpr double SOFTCAM_STOP_WAIT_S = 2.0;

}  // namespace qv
