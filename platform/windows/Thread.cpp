#include "platform/Thread.h"

#include <process.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/windows/WinText.h"

namespace qv {

namespace {

// SetThreadDescription and GetThreadDescription exist from Windows 10 1607
// on; look them up so the program still starts on older systems.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class Fn>
Fn kernel32_function(const char* name) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

// What a background thread is handed; it owns it from its first step on.
struct BackgroundStart {
    std::string name;
    std::function<void()> fn;
};

std::atomic<int> running_background_threads{0};

unsigned __stdcall background_thread_entry(void* argument) {
    {
        const std::unique_ptr<BackgroundStart> start(static_cast<BackgroundStart*>(argument));
        set_current_thread_name(start->name);
        try {
            start->fn();
        } catch (...) {
            std::terminate();  // as an exception escaping any other thread does
        }
    }  // what it held goes before the count says so
    --running_background_threads;
    return 0;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
    if (auto set = kernel32_function<SetThreadDescriptionFn>("SetThreadDescription")) {
        set(GetCurrentThread(), win::wide_from_utf8(name).c_str());
    }
}

std::string current_thread_name() {
    auto get = kernel32_function<GetThreadDescriptionFn>("GetThreadDescription");
    if (get == nullptr) return {};
    PWSTR description = nullptr;
    if (FAILED(get(GetCurrentThread(), &description)) || description == nullptr) return {};
    std::string name = win::utf8_from_wide(description);
    LocalFree(description);
    return name;
}

void set_current_thread_priority(ThreadPriority priority) {
    if (priority == ThreadPriority::keeps_time)
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
}

// A thread of the C runtime's own, its handle closed at once: the MinGW
// thread library's detached threads are not safe here. On a busy machine
// about one process in fifty whose detached threads ended while it ran or
// ended crashed, aborted or hung, and none did with threads of this kind
// (the BackgroundThread case in the platform tests shows it).
void start_background_thread(std::string name, std::function<void()> fn) {
    auto start = std::make_unique<BackgroundStart>(BackgroundStart{std::move(name), std::move(fn)});
    ++running_background_threads;
    const std::uintptr_t handle =
        _beginthreadex(nullptr, 0, background_thread_entry, start.get(), 0, nullptr);
    if (handle == 0) {
        --running_background_threads;
        throw std::system_error(errno, std::generic_category(), "cannot start a background thread");
    }
    start.release();  // the thread's now
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

int background_threads_running() { return running_background_threads.load(); }

}  // namespace qv
