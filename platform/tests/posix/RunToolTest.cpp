#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/RunTool.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Far more than a pipe holds (64 KiB on Linux), so a child that writes it
// blocks until the reader takes it.
std::string numbers_up_to(int last) {
    std::string text;
    for (int i = 1; i <= last; ++i) text += std::to_string(i) + "\n";
    return text;
}

ToolRun sh(const std::string& script, std::chrono::milliseconds timeout = 30s) {
    return run_tool({"/bin/sh", "-c", script}, timeout);
}

struct ExitCase {
    const char* label;
    std::string script;
    int exit_code;
    std::string out;
    std::string err;
};

class RunToolExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(RunToolExit, ReportsHowTheToolEnded) {
    const ExitCase& c = GetParam();
    const ToolRun run = sh(c.script);
    ASSERT_TRUE(run.started) << run.error_text;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.error_text, "");
    EXPECT_EQ(run.succeeded(), c.exit_code == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, RunToolExit,
    ::testing::Values(ExitCase{"Success", "echo out; echo err >&2", 0, "out\n", "err\n"},
                      ExitCase{"Failure", "echo 'no device' >&2; exit 1", 1, "", "no device\n"},
                      ExitCase{"HighStatus", "exit 255", 255, "", ""},
                      ExitCase{"KilledBySignal", "kill -TERM $$", -SIGTERM, "", ""},
                      ExitCase{"NoNewlineAtTheEnd", "printf 'List of devices'", 0, "List of devices", ""},
                      ExitCase{"BinaryBytes", "printf 'a\\000b\\377'", 0, std::string("a\0b\xff", 4), ""},
                      // Standard input is the null device: cat ends at once.
                      ExitCase{"StandardInputIsEmpty", "cat; wc -c", 0, "0\n", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RunTool, PassesArgumentsUnchanged) {
    const ToolRun run = run_tool(
        {"/bin/sh", "-c", "printf '[%s]' \"$@\"", "sh", "tcp:8787", "a b", "'q'", "\"dq\"", "", "*"}, 30s);
    ASSERT_TRUE(run.started) << run.error_text;
    EXPECT_EQ(run.out, "[tcp:8787][a b]['q'][\"dq\"][][*]");
}

TEST(RunTool, SearchesThePath) {
    const ToolRun run = run_tool({"sh", "-c", "echo found"}, 30s);
    ASSERT_TRUE(run.started) << run.error_text;
    EXPECT_EQ(run.out, "found\n");
}

TEST(RunTool, CapturesLargeOutputsOnBothStreamsWhicheverFillsFirst) {
    // tee writes each piece to standard output and standard error in
    // turn: a reader that waited on one pipe alone would leave the tool
    // blocked on the other.
    const std::string expected = numbers_up_to(200000);
    const ToolRun run = sh("seq 1 200000 | tee /dev/stderr");
    ASSERT_TRUE(run.started) << run.error_text;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.size(), expected.size());
    EXPECT_EQ(run.err.size(), expected.size());
    EXPECT_TRUE(run.out == expected);
    EXPECT_TRUE(run.err == expected);
}

TEST(RunTool, CapturesALargeStandardErrorWrittenBeforeAnyOutput) {
    const std::string expected = numbers_up_to(100000);
    const ToolRun run = sh("seq 1 100000 >&2; echo done");
    ASSERT_TRUE(run.started) << run.error_text;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.err == expected);
    EXPECT_EQ(run.out, "done\n");
}

TEST(RunTool, KillsAToolThatOutlivesItsTimeOut) {
    // The shell becomes sleep (exec), so the pid it prints is the process
    // that has to be gone afterwards.
    const ToolRun run = sh("echo $$; echo waiting >&2; exec sleep 60", 300ms);
    ASSERT_TRUE(run.started) << run.error_text;
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.exit_code, -1);
    EXPECT_FALSE(run.succeeded());
    EXPECT_EQ(run.err, "waiting\n");
    ASSERT_FALSE(run.out.empty());
    const pid_t pid = std::stoi(run.out);
    // Killed and collected: no such process any more, not even a zombie.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(RunTool, WaitsWithoutLimitForAZeroTimeOut) {
    const ToolRun run = sh("echo ended", 0ms);
    ASSERT_TRUE(run.started) << run.error_text;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "ended\n");
}

TEST(RunTool, AProcessLeftBehindHoldingThePipesIsNotWaitedForPastTheTimeOut) {
    // The background sleep keeps both pipes open after the shell has
    // ended; the run still ends, as the shell's own, at the time-out.
    const ToolRun run = sh("sleep 3 & echo started", 300ms);
    ASSERT_TRUE(run.started) << run.error_text;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "started\n");
}

TEST(RunTool, AMissingProgramDoesNotStart) {
    const ToolRun run = run_tool({"qv-no-such-tool", "devices"}, 5s);
    EXPECT_FALSE(run.started);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, -1);
    EXPECT_NE(run.error_text.find("qv-no-such-tool"), std::string::npos) << run.error_text;
    EXPECT_NE(run.error_text.find("No such file or directory"), std::string::npos) << run.error_text;
}

TEST(RunTool, AMissingPathDoesNotStart) {
    const ToolRun run = run_tool({"/nonexistent/platform-tools/adb", "devices"}, 5s);
    EXPECT_FALSE(run.started);
    EXPECT_NE(run.error_text.find("/nonexistent/platform-tools/adb"), std::string::npos) << run.error_text;
}

TEST(RunTool, NoProgramGiven) {
    for (const std::vector<std::string>& argv : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
        const ToolRun run = run_tool(argv, 5s);
        EXPECT_FALSE(run.started);
        EXPECT_EQ(run.error_text, "no program given");
    }
}

TEST(RunTool, MeasuresTheToolsCpuTime) {
    const ToolRun run = sh("i=0; while [ $i -lt 100000 ]; do i=$((i + 1)); done");
    ASSERT_TRUE(run.started) << run.error_text;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_GT(run.cpu_user_s + run.cpu_system_s, 0.0);
}

}  // namespace
}  // namespace qv
