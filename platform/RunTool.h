#pragma once
// Runs a short command-line tool (adb, ffmpeg) to its end and hands back
// everything it said, as a result record: nothing here throws.
//
// The tool gets the parent's environment and working directory, standard
// input from the null device, and a pipe each for standard output and
// standard error; both pipes are read at the same time (poll on POSIX, a
// thread per pipe on Windows), so a tool never blocks on a full pipe
// whichever stream it fills first. argv[0] is searched on PATH when it
// names no directory. On Windows the tool is started without a console
// window (CREATE_NO_WINDOW), so nothing flashes up on the operator's
// screen. One source file per platform.
//
// The time-out bounds the whole call. When it passes while the tool still
// runs, the tool is killed (SIGKILL, TerminateProcess) and the run ends
// with timed_out set and whatever the tool had written until then. Once
// the tool has ended, its pipes are read to their end; a process it left
// behind that still holds them (a server it started) is waited for only
// until the time-out, after which the run ends as the tool's own.
//
// Threads: any thread, and several at once; each call owns its child.
// Blocks until the tool has ended, or was killed and collected.
#include <chrono>
#include <string>
#include <vector>

namespace qv {

struct ToolRun {
    bool started = false;    // the program was found and started
    int exit_code = -1;      // once it ended by itself: its exit status (on POSIX -N when
                             // signal N ended it); -1 when it did not start or was killed
    bool timed_out = false;  // it was still running at the time-out and was killed
    std::string out;         // all its standard output, bytes as written
    std::string err;         // all its standard error, bytes as written
    std::string error_text;  // why it could not be started or collected; "" otherwise
    double cpu_user_s = 0;   // CPU time it used, once collected
    double cpu_system_s = 0;

    // Ended by itself with status 0.
    bool succeeded() const { return started && !timed_out && exit_code == 0; }
};

// Runs argv[0] with the arguments argv[1..] to its end. A zero or negative
// `timeout` waits without limit (for tools that always end, in tests and
// benchmarks).
ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace qv
