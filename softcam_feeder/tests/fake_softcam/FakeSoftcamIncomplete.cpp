// A camera library that lacks scDeleteCamera, for the load-failure test.
#include <cstdint>

#if defined(_WIN32)
#define FAKE_SC_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_SC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
int g_camera = 0;
}

FAKE_SC_EXPORT void* scCreateCamera(std::int32_t, std::int32_t, float) { return &g_camera; }
FAKE_SC_EXPORT void scSendFrame(void*, const void*) {}
