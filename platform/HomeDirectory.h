#pragma once
// The user's home directory, where the app keeps the one file it stores
// (its hotkeys). One source file per platform.
#include <filesystem>

namespace qv {

// POSIX: $HOME when it is set and not empty, else the user's entry in the
// password database. Windows: %USERPROFILE%, else %HOMEDRIVE%%HOMEPATH%.
// Empty when the system cannot say. Any thread (it reads the environment,
// so not while another thread changes it).
std::filesystem::path home_directory();

}  // namespace qv
