#pragma once
// Text conversions the Windows files share: the libraries speak UTF-8,
// the wide Windows functions UTF-16. Internal to platform/.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace qv::win {

std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// The system's own message for an error code, without the trailing line
// break; "error {code}" when the system has none.
std::string system_message(DWORD code);

}  // namespace qv::win
