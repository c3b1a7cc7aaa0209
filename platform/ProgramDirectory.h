#pragma once
// Where the running executable lives, so that libraries shipped beside it
// (the camera library, for one) are found the same way in tests and in a
// real install. One source file per platform.
#include <filesystem>

namespace qv {

// Directory of the running executable (/proc/self/exe on Linux,
// GetModuleFileName on Windows), or empty when the system cannot say.
// Any thread.
std::filesystem::path program_directory();

}  // namespace qv
