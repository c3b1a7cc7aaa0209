#pragma once
// Where the camera library is looked for. Pure apart from the file-system
// test of find_softcam_dll; any thread.
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

namespace qv {

// The fixed install places, tried after the program directory. They are
// Windows paths, so they are tried only on Windows: elsewhere they would be
// relative names resolved against the working directory.
inline constexpr std::array<const char*, 4> SOFTCAM_INSTALL_PATHS = {
    "C:\\Program Files\\Dorvane Vorodivor\\virtualcam\\softcam.dll",
    "C:\\Program Files\\Dorvane Vorodivor\\softcam\\x64\\softcam.dll",
    "C:\\Program Files\\Quillmarsh Vorodivor\\virtualcam\\softcam.dll",
    "C:\\Program Files\\Quillmarsh Vorodivor\\softcam\\x64\\softcam.dll",
};

// The candidates in the order they are tried: four places under
// `program_dir` (none when it is empty), then the install places on Windows.
std::vector<std::filesystem::path> softcam_dll_candidates(const std::filesystem::path& program_dir);

// The first candidate that exists as a regular file, or absent.
std::optional<std::filesystem::path> find_softcam_dll(const std::filesystem::path& program_dir);

// Searches from the running executable's directory.
std::optional<std::filesystem::path> find_softcam_dll();

}  // namespace qv
