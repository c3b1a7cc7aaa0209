#pragma once
// The platform tests' child program (tests/PlatformTestChild.cpp), run in
// one of its modes, and what a child that ends by itself must show.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/RunTool.h"

namespace qv::test {

inline ToolRun run_platform_child(const char* mode) {
    using namespace std::chrono_literals;
    return run_tool({QV_PLATFORM_TEST_CHILD, mode}, 20s);
}

// Started, ended in time with status 0, and printed exactly `expected`.
inline void expect_ended_cleanly(const ToolRun& run, const std::string& expected) {
    ASSERT_TRUE(run.started) << run.error_text;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string out = run.out;
    std::erase(out, '\r');  // a Windows program's standard output writes CRLF line ends
    EXPECT_EQ(out, expected);
}

}  // namespace qv::test
