#pragma once
// Runs a command-line tool to its end with its output in a log file, for the
// decode tests and the decode-cost benchmark (reference streams, reference
// pictures, the tool's CPU time). Called from the test's or benchmark's
// main thread; each call blocks until the child has ended.
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

struct ChildRun {
    bool ok = false;        // started and exited with status 0
    std::string message;    // why not, with the end of the child's log
    int exit_status = -1;   // exit status, or -1 when it did not exit normally
    double cpu_user_s = 0;  // from the child's resource usage
    double cpu_system_s = 0;
    double cpu_s() const { return cpu_user_s + cpu_system_s; }
};

// Runs argv[0] (searched on PATH) with the platform's tool runner, standard
// input from /dev/null; once it has ended, appends its standard output and
// then its standard error to `log_path`. Waits for it without a deadline,
// as the tools it runs always end.
ChildRun run_to_end(const std::vector<std::string>& argv, const std::filesystem::path& log_path);

// Path of the ffmpeg command-line tool found at configure time ("" when
// there was none).
std::string ffmpeg_tool();

}  // namespace qv::test
