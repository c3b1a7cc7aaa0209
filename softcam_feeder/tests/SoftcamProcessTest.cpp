/*
 * Runs the probe as a separate process and judges it by its exit status, its printed line and the
 * log written by the fake camera library. Settings reach the child through environment variables,
 * which must be set before it starts so that it inherits them. One test follows a normal run from
 * create to delete, the other a camera that cannot be created.
 */
#include <gtest/gtest.h>

#include <cstdio>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "softcam_feeder/tests/FakeSoftcamHarness.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct ChildResult {
    // Stays -1 when no pipe could be opened; off Windows also when the child was ended by a
    // signal.
    int status = -1;
    std::string output;
};

ChildResult run_child(const fs::path& program, const std::string& args) {
    ChildResult r;
    std::string command = "\"" + program.string() + "\" " + args;
#ifdef _WIN32
    FILE* pipe = _popen(command.c_str(), "r");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    if (pipe == nullptr) return r;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) r.output += buf;
#ifdef _WIN32
    r.status = _pclose(pipe);
#else
    int raw = pclose(pipe);
    // pclose returns a wait status, not the exit code: on Linux an exit with 3 arrives as 768,
    // which WEXITSTATUS turns back into 3.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    return r;
}

// The probe copied beside the test library finds it as its program
// directory's softcam.dll, and a separate process sees what it received.
TEST(SoftcamProcess, ChildBesideTheLibraryFeedsItAndTheLogShowsIt) {
    testing::TempDir dir;
    const fs::path log = dir.path() / "camera.log";
    testing::ScopedEnv env("QV_FAKE_SOFTCAM_LOG", log.string());
    ChildResult child = run_child(QV_SOFTCAM_PROBE_BESIDE_LIBRARY, "300");
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(child.output, "ready\n");

    auto lines = testing::read_log(log);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().kind, "create");
    EXPECT_EQ(lines.back().kind, "delete");
    auto sends = testing::sends_of(lines);
    ASSERT_FALSE(sends.empty());
    EXPECT_EQ(sends.front().width, 1280);
    EXPECT_EQ(sends.front().height, 720);
}

TEST(SoftcamProcess, RefusedCameraIsReportedByTheChild) {
    testing::ScopedEnv env("QV_FAKE_SOFTCAM_FAIL_CREATE", "1");
    ChildResult child = run_child(QV_SOFTCAM_PROBE_BESIDE_LIBRARY, "0");
    EXPECT_EQ(child.status, 3);
    EXPECT_EQ(child.output, "error: scCreateCamera failed\n");
}

}  // namespace
}  // namespace qv
