/*
 * Ties a temporary directory to the lifetime of an object and reads whole files back as bytes.
 */
#include "testsupport/TempDir.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qv::test {

TempDir::TempDir(const std::string& stem) : _path(make_temp_dir(stem)) {
    if (_path.empty()) throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
    // With the error code overload, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qv::test
