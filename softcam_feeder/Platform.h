#pragma once
// The few process facts the camera output needs from the operating system,
// one source file per platform.
#include <filesystem>
#include <string>

namespace qv {

// Directory of the running executable (/proc/self/exe on Linux,
// GetModuleFileName on Windows), or empty when the system cannot say.
// Any thread.
std::filesystem::path program_directory();

// Names the calling thread for debuggers and process listings. Linux keeps
// at most 15 characters, so longer names are cut there. Any thread, for
// itself.
void set_current_thread_name(const std::string& name);

}  // namespace qv
