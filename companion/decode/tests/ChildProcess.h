#pragma once
// Child processes for the decode tests and the decode-cost benchmark: runs
// the ffmpeg command-line tool, waits for it and reports its CPU time.
// Called from the test or benchmark's main thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::testkit {

struct ChildRun {
    bool ok = false;        // started and exited with status 0
    std::string message;    // why not, with the end of the child's log
    int exit_status = -1;   // exit status, or -1 when it did not exit normally
    double cpu_user_s = 0;  // from the child's resource usage
    double cpu_system_s = 0;
    double cpu_s() const { return cpu_user_s + cpu_system_s; }
};

// Runs argv[0] (searched on PATH) with stdin from /dev/null and stdout and
// stderr appended to log_path; blocks until it ends.
ChildRun run_child(const std::vector<std::string>& argv, const std::filesystem::path& log_path);

// Path of the ffmpeg command-line tool found at configure time.
std::string ffmpeg_tool();

// A fresh private directory under the system's temporary directory,
// removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace qv::testkit
