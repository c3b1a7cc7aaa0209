#pragma once
// Temporary places for tests and benchmarks. Used on the thread that made
// them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

// Makes a fresh private directory "<stem>-XXXXXX" under the system's
// temporary directory and leaves it there; an empty path when it cannot.
std::filesystem::path make_temp_dir(const std::string& stem);

// A fresh private directory under the system's temporary directory,
// removed with everything in it when the object goes. Throws
// std::runtime_error when it cannot be made.
class TempDir {
public:
    explicit TempDir(const std::string& stem = "qv-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

// The whole file; empty when it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace qv::test
