/*
 * Creates the directory with mkdtemp, which writes the chosen name over the X's in `pattern`, so
 * that string is returned.
 */
#include <stdlib.h>

#include "testsupport/TempDir.h"

namespace qv::test {

std::filesystem::path make_temp_dir(const std::string& stem) {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    std::string pattern = (base / (stem + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

}  // namespace qv::test
