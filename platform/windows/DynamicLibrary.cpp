#include "platform/DynamicLibrary.h"

#include "platform/windows/WinText.h"

namespace qv {

DynamicLibraryOpenResult DynamicLibrary::open(const std::filesystem::path& path, bool stay_loaded) {
    // Resolve the library's own dependencies from its directory first, so a
    // camera library shipped with helpers beside it loads as installed.
    HMODULE handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr) {
        return {nullptr, win::system_message(GetLastError())};
    }
    if (stay_loaded) {
        // A pinned module stays until the process ends, whatever FreeLibrary
        // is called later; the name finds the module just loaded.
        HMODULE pinned = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, path.c_str(), &pinned);
    }
    return {std::make_unique<DynamicLibrary>(Key{}, handle, path), {}};
}

DynamicLibrarySymbol DynamicLibrary::symbol(const char* name) const {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(_handle), name);
    if (address == nullptr) {
        return {nullptr, win::system_message(GetLastError())};
    }
    return {reinterpret_cast<void*>(address), {}};
}

DynamicLibrary::~DynamicLibrary() { FreeLibrary(static_cast<HMODULE>(_handle)); }

}  // namespace qv
