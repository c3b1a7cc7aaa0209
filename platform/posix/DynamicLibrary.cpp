#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace qv {

namespace {

// dlerror() keeps one message per thread, but other code in the process may
// call it too; take the text right after the failing call.
std::string last_dl_error(const char* fallback) {
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

DynamicLibraryOpenResult DynamicLibrary::open(const std::filesystem::path& path, bool stay_loaded) {
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (stay_loaded ? RTLD_NODELETE : 0));
    if (handle == nullptr) {
        return {nullptr, last_dl_error("cannot load library")};
    }
    return {std::make_unique<DynamicLibrary>(Key{}, handle, path), {}};
}

DynamicLibrarySymbol DynamicLibrary::symbol(const char* name) const {
    dlerror();
    void* address = dlsym(_handle, name);
    if (address == nullptr) {
        return {nullptr, last_dl_error("symbol not found")};
    }
    return {address, {}};
}

DynamicLibrary::~DynamicLibrary() { dlclose(_handle); }

}  // namespace qv
