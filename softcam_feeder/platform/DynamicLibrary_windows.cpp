/*
 * Loads a Windows DLL, looks up its functions and frees it when the object goes. open() hands the
 * module handle to a DynamicLibrary whose destructor releases it, so an address from symbol() must
 * not be used after that object is gone. When either step fails, the caller gets the system's
 * message as UTF-8 text.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "softcam_feeder/DynamicLibrary.h"

namespace qv {

namespace {

// The first call only measures and the second one writes, since the byte count can differ from
// length: one wide "é" becomes two bytes.
std::string utf8_from_wide(const wchar_t* text, int length) {
    if (length <= 0) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// The system's own message for an error code, without the trailing line break.
std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast and the LocalFree below.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = utf8_from_wide(buffer, static_cast<int>(length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
            text.pop_back();
        }
    }
    if (buffer != nullptr) LocalFree(buffer);
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

}  // namespace

DynamicLibraryOpenResult DynamicLibrary::open(const std::filesystem::path& path) {
    // Resolve the library's own dependencies from its directory first, so a
    // camera library shipped with helpers beside it loads as installed.
    HMODULE handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr) {
        // The error code is read at once, before another system call can overwrite it.
        return {nullptr, system_message(GetLastError())};
    }
    return {std::make_unique<DynamicLibrary>(Key{}, handle, path), {}};
}

DynamicLibrarySymbol DynamicLibrary::symbol(const char* name) const {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(_handle), name);
    if (address == nullptr) {
        return {nullptr, system_message(GetLastError())};
    }
    return {reinterpret_cast<void*>(address), {}};
}

DynamicLibrary::~DynamicLibrary() { FreeLibrary(static_cast<HMODULE>(_handle)); }

}  // namespace qv
