/*
 * Reads PATH, other environment variables and file permissions afresh on each call, keeping
 * nothing between calls.
 */
#include "platform/SystemInfo.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace qv {

bool running_on_windows() { return false; }

std::vector<std::filesystem::path> executable_search_path() {
    std::vector<std::filesystem::path> out;
    const char* path = std::getenv("PATH");
    if (!path) return out;
    std::string all(path);
    std::size_t start = 0;
    // `<=` lets a trailing colon end in an empty piece, dropped like any other: "/bin::/usr/bin:"
    // gives two directories.
    while (start <= all.size()) {
        const std::size_t end = all.find(':', start);
        const std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) out.emplace_back(dir);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::optional<std::string> environment_variable(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool is_program_file(const std::filesystem::path& path) {
    std::error_code ec;
    // Directories can carry execute permission too, so they are ruled out first; an error counts
    // as no.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace qv
