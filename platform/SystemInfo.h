#pragma once
// The few facts about the running system that the libraries ask for: which
// system it is, the executable search path, an environment variable, and
// whether a path names a program that could be run. One source file per
// platform. Any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// True on Windows, where the app runs for real; false everywhere else.
bool running_on_windows();

// The directories of the executable search path (PATH), in order, empty
// entries left out.
std::vector<std::filesystem::path> executable_search_path();

// The variable's value; nothing when it is unset.
std::optional<std::string> environment_variable(const char* name);

// A regular file that may be run: on POSIX one with an execute bit set, on
// Windows any regular file.
bool is_program_file(const std::filesystem::path& path);

}  // namespace qv
