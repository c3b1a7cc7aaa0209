/*
 * Runs a tool through run_tool(), appends its captured output to the log file and sorts the
 * outcome into not started, runner error, or ended.
 */
#include "testsupport/RunToEnd.h"

#include <fstream>
#include <iterator>

#include "platform/RunTool.h"

namespace qv::test {

namespace {

// A log of 5000 bytes gives its last 2000; one that cannot be opened gives an empty string.
std::string log_tail(const std::filesystem::path& log_path) {
    std::ifstream in(log_path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t KEEP = 2000;
    return text.size() > KEEP ? text.substr(text.size() - KEEP) : text;
}

}  // namespace

ChildRun run_to_end(const std::vector<std::string>& argv, const std::filesystem::path& log_path) {
    ChildRun run;
    // The tools run here always end, so there is no time-out; ctest's own
    // bounds a test that hangs.
    const ToolRun tool = run_tool(argv, std::chrono::milliseconds(0));
    // Written before the outcome is looked at, and closed by the block, because log_tail() reads
    // the file back for the failure message.
    if (!tool.out.empty() || !tool.err.empty()) {
        std::ofstream log(log_path, std::ios::binary | std::ios::app);
        log << tool.out << tool.err;
    }
    if (!tool.started) {
        run.message = tool.error_text;
        return run;
    }
    // Filled in before the error check, so a started run that failed still carries its CPU times.
    run.cpu_user_s = tool.cpu_user_s;
    run.cpu_system_s = tool.cpu_system_s;
    if (!tool.error_text.empty()) {
        run.message = tool.error_text;
        return run;
    }
    // A negative exit code stands for an end by signal.
    run.exit_status = tool.exit_code >= 0 ? tool.exit_code : -1;
    run.ok = tool.exit_code == 0;
    if (!run.ok) {
        run.message = argv[0] +
                      (tool.exit_code >= 0 ? " exited with status " + std::to_string(tool.exit_code)
                                           : std::string(" was killed by a signal")) +
                      "\n" + log_tail(log_path);
    }
    return run;
}

std::string ffmpeg_tool() { return QV_FFMPEG_TOOL; }

}  // namespace qv::test
