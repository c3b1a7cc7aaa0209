/*
 * Finds the running executable's directory and names the calling thread, using the wide-character
 * Windows API.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

#include "softcam_feeder/Platform.h"

namespace qv {

namespace {

std::wstring wide_from_utf8(const std::string& text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    }
    return out;
}

// SetThreadDescription exists from Windows 10 1607 on; look it up so the
// program still starts on older systems.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

template <class Fn>
Fn kernel32_function(const char* name) {
    // kernel32 is already loaded in the process, so no reference is taken and none has to be
    // released. The result is null when the function does not exist, and set_current_thread_name
    // then does nothing.
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

}  // namespace

std::filesystem::path program_directory() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A path that does not fit is cut and the buffer's size returned, so only a smaller length
        // proves it whole. The buffer doubles from 260 to 520 and so on; at 33280 the search gives
        // up with an empty path.
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
        }
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

void set_current_thread_name(const std::string& name) {
    if (auto set = kernel32_function<SetThreadDescriptionFn>("SetThreadDescription")) {
        set(GetCurrentThread(), wide_from_utf8(name).c_str());
    }
}

}  // namespace qv
