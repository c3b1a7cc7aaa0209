// The whole app as a child process, as an operator starts it: a phone
// simulator on loopback, the app (offscreen) with --program, and the test
// camera library placed beside the executable as softcam.dll.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "companion/tests/OnAirSupport.h"
#include "testsupport/ChildProcess.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(EndToEnd, ProgramPictureReachesTheVirtualCameraAt30PerSecond) {
    test::SimPhone sim("127.0.0.6", "Phone E2E");
    ASSERT_TRUE(sim.ready());

    // A program directory holding the app and the camera library.
    const fs::path dir = test::temp_dir("qv-e2e");
    fs::copy_file(QV_APP_PATH, dir / "quillmarsh-vorodivor");
    fs::copy_file(fs::path(QV_FAKE_SOFTCAM_DIR) / "softcam.dll", dir / "softcam.dll");
    const std::string log = (dir / "camera.log").string();

    // No network scan, and a system bus where no mDNS daemon answers.
    test::ChildProcess app({(dir / "quillmarsh-vorodivor").string(), "--no-adb", "--no-scan", "--program",
                            sim.host() + ":" + std::to_string(sim.port())},
                           {"QT_QPA_PLATFORM=offscreen", "QV_FAKE_SOFTCAM_LOG=" + log,
                            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/qv-test-bus"});
    ASSERT_TRUE(app.wait_for_err("status: Softcam ready · Quillmarsh Camera", 20s)) << app.err();
    ASSERT_TRUE(app.wait_for_err("Stream OK 1280x720@30\n", 20s)) << app.err();

    // Collect about two seconds of pictures once Program is live.
    std::vector<test::CameraSend> s;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::size_t first = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // Paces the re-reads of the log; an app that has ended sends no more.
        if (app.wait_exit(100ms)) break;
        s = test::read_camera_log(log);
        first = 0;
        while (first < s.size() && !s[first].is_landscape_picture()) ++first;
        if (first < s.size() && s.size() - first >= 60) break;
    }
    ASSERT_GE(s.size() - first, 60u) << app.err();
    std::set<std::string> distinct;
    for (std::size_t i = first; i < s.size(); ++i) {
        EXPECT_EQ(s[i].width, 1280);
        EXPECT_EQ(s[i].height, 720);
        EXPECT_TRUE(s[i].is_landscape_picture()) << i;  // the phone's picture, not the idle card
        distinct.insert(s[i].hash);
    }
    EXPECT_GT(distinct.size(), 40u);  // a moving picture, not one frame repeated
    const double rate = test::send_rate(s, first, s.size());
    EXPECT_GT(rate, 15.0);  // paced at 30/s; a loaded machine only ever slows it
    EXPECT_LT(rate, 36.0);

    app.signal(SIGTERM);
    auto code = app.wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace qv
