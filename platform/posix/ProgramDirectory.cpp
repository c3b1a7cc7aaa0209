#include "platform/ProgramDirectory.h"

#include <system_error>

namespace qv {

// Linux names the executable in /proc; the other POSIX systems this could
// build on are not targets of the app.
std::filesystem::path program_directory() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    return exe.parent_path();
}

}  // namespace qv
