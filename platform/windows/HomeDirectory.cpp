/*
 * Finds the user's home from USERPROFILE, or else from HOMEDRIVE and HOMEPATH joined, and returns
 * an empty path when neither USERPROFILE nor HOMEPATH has a value.
 */
#include "platform/HomeDirectory.h"

#include <string>

#include "platform/windows/WinText.h"

namespace qv {

namespace {

std::wstring environment_value(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    // The size asked for first counts the terminating null, this length does not; a length of size
    // or more means the value grew between the calls.
    if (length == 0 || length >= size) return {};
    value.resize(length);
    return value;
}

}  // namespace

std::filesystem::path home_directory() {
    if (std::wstring profile = environment_value(L"USERPROFILE"); !profile.empty()) return profile;
    const std::wstring drive = environment_value(L"HOMEDRIVE");
    const std::wstring path = environment_value(L"HOMEPATH");
    if (path.empty()) return {};
    return drive + path;
}

}  // namespace qv
