// A program whose background threads end around it, while it ends, on a
// busy machine. A program of its own, run while no other test runs: each
// child keeps every core busy.
#include <gtest/gtest.h>

#include <string>

#include "platform/tests/ChildSupport.h"

namespace qv {
namespace {

TEST(BackgroundThread, ThreadsEndingAsTheProcessEndsLetItEndCleanly) {
    // A thread library that is not safe there crashes, aborts or hangs a
    // few of these children (seen with detached threads of the MinGW one:
    // about one child in eight).
    constexpr int CHILDREN = 24;
    for (int i = 0; i < CHILDREN; ++i) {
        SCOPED_TRACE("child " + std::to_string(i));
        test::expect_ended_cleanly(test::run_platform_child("background-ends-with-main"), "main returns\n");
    }
}

}  // namespace
}  // namespace qv
