/*
 * Reads environment variables and checks files for the rest of the program. Both environment
 * readers go through one wide-character lookup, and results leave as UTF-8 text or filesystem
 * paths. Nothing is cached, so a later call sees later changes.
 */
#include "platform/SystemInfo.h"

#include <windows.h>

#include <system_error>

#include "platform/windows/WinText.h"

namespace qv {

bool running_on_windows() { return true; }

namespace {

std::optional<std::wstring> wide_variable(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::nullopt;
    // The first call's count includes the terminator and the second's does not: for "abc" n is 4
    // and got is 3, so the resize drops the spare character.
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    value.resize(got);
    return value;
}

}  // namespace

std::vector<std::filesystem::path> executable_search_path() {
    std::vector<std::filesystem::path> out;
    const auto path = wide_variable(L"PATH");
    if (!path) return out;
    std::size_t start = 0;
    // With <=, a trailing semicolon yields one last empty entry, which is dropped below.
    while (start <= path->size()) {
        const std::size_t end = path->find(L';', start);
        std::wstring dir = path->substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // Entries may be quoted when they hold a semicolon-free path with spaces.
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (!dir.empty()) out.emplace_back(dir);
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return out;
}

std::optional<std::string> environment_variable(const char* name) {
    const auto value = wide_variable(win::wide_from_utf8(name).c_str());
    if (!value) return std::nullopt;
    return win::utf8_from_wide(*value);
}

bool is_program_file(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload turns a failed lookup into false instead of an exception.
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace qv
