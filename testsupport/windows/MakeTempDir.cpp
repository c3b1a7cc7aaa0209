#include <random>

#include "testsupport/TempDir.h"

namespace qv::test {

// Windows has no mkdtemp: a random name, made only if nobody has it yet
// (tests running at the same moment share one temporary directory under
// Wine, as one user profile does on Windows).
std::filesystem::path make_temp_dir(const std::string& stem) {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    std::random_device random;
    static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem + "-";
        for (int i = 0; i < 8; ++i) name += DIGITS[random() % (sizeof DIGITS - 1)];
        const auto path = base / name;
        if (std::filesystem::create_directory(path, ec)) return path;
        if (ec) return {};
    }
    return {};
}

}  // namespace qv::test
