// A program whose background threads end around it, while it ends, on a
// busy machine. A program of its own, run while no other test runs: each
// child keeps every core busy.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/RunTool.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundThread, ThreadsEndingAsTheProcessEndsLetItEndCleanly) {
    // A thread library that is not safe there crashes, aborts or hangs a
    // few of these children (seen with detached threads of the MinGW one:
    // about one child in eight).
    constexpr int CHILDREN = 24;
    for (int i = 0; i < CHILDREN; ++i) {
        const ToolRun run = run_tool({QV_PLATFORM_TEST_CHILD, "background-ends-with-main"}, 20s);
        SCOPED_TRACE("child " + std::to_string(i));
        ASSERT_TRUE(run.started) << run.error_text;
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::string out = run.out;
        std::erase(out, '\r');  // a Windows program's standard output writes CRLF line ends
        EXPECT_EQ(out, "main returns\n");
    }
}

}  // namespace
}  // namespace qv
