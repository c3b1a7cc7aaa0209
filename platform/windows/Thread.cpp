#include "platform/Thread.h"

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

}  // namespace qv
