/*
 * Builds a list of paths and returns the first that is a regular file, so the order of the pushes
 * alone decides which copy wins.
 */
#include "softcam_feeder/SoftcamLibrarySearch.h"

#include <system_error>

#include "platform/ProgramDirectory.h"
#include "softcam_feeder/SoftcamConstants.h"

namespace qv {

std::vector<std::filesystem::path> softcam_dll_candidates(const std::filesystem::path& program_dir) {
    std::vector<std::filesystem::path> out;
    // Joined to an empty directory, these would become relative paths, looked up in the working
    // directory.
    if (!program_dir.empty()) {
        out.push_back(program_dir / "softcam" / "x64" / SOFTCAM_DLL_NAME);
        out.push_back(program_dir / "virtualcam" / SOFTCAM_DLL_NAME);
        out.push_back(program_dir / SOFTCAM_DLL_NAME);
        out.push_back(program_dir / "vendor" / "softcam" / "x64" / SOFTCAM_DLL_NAME);
    }
#ifdef _WIN32
    for (const char* p : SOFTCAM_INSTALL_PATHS) out.emplace_back(p);
#endif
    return out;
}

std::optional<std::filesystem::path> find_softcam_dll(const std::filesystem::path& program_dir) {
    for (const auto& candidate : softcam_dll_candidates(program_dir)) {
        // With an error code passed, a place that can't be queried counts as no file instead of
        // throwing, and the search goes on.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_softcam_dll() { return find_softcam_dll(program_directory()); }

}  // namespace qv
