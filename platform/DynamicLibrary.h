#pragma once
// A shared library loaded at run time with the platform's loader (dlopen,
// or LoadLibrary on Windows; one source file per platform). Unloaded when
// the object goes. Failures come back as the platform's own text.
//
// Threads: open on any thread; symbol may be called from any thread once
// the object exists; destroy it only when no thread is inside the library.
#include <filesystem>
#include <memory>
#include <string>

namespace qv {

class DynamicLibrary;

struct DynamicLibraryOpenResult {
    std::unique_ptr<DynamicLibrary> library;  // absent on failure
    std::string message;                      // the platform's text on failure

    bool ok() const { return library != nullptr; }
};

struct DynamicLibrarySymbol {
    void* address = nullptr;  // null on failure
    std::string message;      // the platform's text on failure

    bool ok() const { return address != nullptr; }
};

class DynamicLibrary {
public:
    // stay_loaded: the library stays in the process until it ends, even once
    // every DynamicLibrary of it is gone. For libraries that start threads
    // or register exit handlers of their own (audio back ends): unloading
    // them under those is a crash at exit.
    static DynamicLibraryOpenResult open(const std::filesystem::path& path, bool stay_loaded = false);

    DynamicLibrarySymbol symbol(const char* name) const;
    const std::filesystem::path& path() const { return _path; }

    // Only open() can make the key, so only open() constructs.
    class Key {
        friend class DynamicLibrary;
        Key() = default;
    };
    DynamicLibrary(Key, void* handle, std::filesystem::path path) : _handle(handle), _path(std::move(path)) {}
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

private:
    void* _handle;  // dlopen handle or HMODULE, never null
    std::filesystem::path _path;
};

}  // namespace qv
