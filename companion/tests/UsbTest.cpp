// The USB flows from the real window, in a private network of the test's
// own, where a phone simulator listens on 127.0.0.1:8787 as adb forwarding
// would have it (adb itself is skipped off Windows).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdlib>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/QtTestSupport.h"
#include "testsupport/PrivateNetwork.h"

namespace qv {
namespace {

using test::pump_until;

struct UsbWindow {
    UsbWindow() {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qv-test-bus", 1);
        test::qapp();
        log_path = test::temp_dir("qv-usb") + "/camera.log";
        ::setenv("QV_FAKE_SOFTCAM_LOG", log_path.c_str(), 1);
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        platform.softcam_dir = QV_FAKE_SOFTCAM_DIR;
        platform.usb = UsbFlowOptions{};  // the real routes: inside this network, nothing else answers
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, true, true, platform);
    }
    ~UsbWindow() {
        app->on_close();
        test::pump_for(20);
        app.reset();
        // Only once the app is gone: its threads (the gamepad's among them)
        // read the environment, and changing it beside them is a data race.
        ::unsetenv("QV_FAKE_SOFTCAM_LOG");
    }
    bool pictures_on_camera(std::size_t n) {
        return pump_until(
            [&] {
                std::size_t pictures = 0;
                for (const auto& s : test::read_camera_log(log_path)) pictures += s.is_landscape_picture();
                return pictures >= n;
            },
            20000);
    }
    std::string log_path;
    std::unique_ptr<CompanionApp> app;
};

TEST(UsbFromTheWindow, TheUsbButtonPutsTheLoopbackPhoneOnAir) {
    QV_RUN_IN_PRIVATE_NETWORK();
    test::SimPhone phone("127.0.0.1", "Cable phone", {}, 8787);
    ASSERT_TRUE(phone.ready());
    UsbWindow w;
    QTest::mouseClick(test::find<QPushButton>(w.app->root, "usb"), Qt::LeftButton);
    EXPECT_EQ(w.app->status_var.get(), "USB · setting up…");
    ASSERT_TRUE(pump_until([&] { return w.app->pgm_var.get() == "PGM · USB phone"; }, 20000));
    // The route was said. On loopback the stream's own report can follow it
    // within the same pass of the event loop, so it is looked for among
    // the texts shown rather than in the line as it is now.
    const auto& shown = w.app->status_history.entries();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const StatusEntry& e) {
        return e.text.rfind("USB · ADB · 127.0.0.1:8787", 0) == 0;
    })) << w.app->status_var.get();
    EXPECT_TRUE(w.pictures_on_camera(30));
}

TEST(UsbFromTheWindow, AddAndGoOnAirWith127001GoesThroughTheUsbFlow) {
    QV_RUN_IN_PRIVATE_NETWORK();
    test::SimPhone phone("127.0.0.1", "Cable phone", {}, 8787);
    ASSERT_TRUE(phone.ready());
    UsbWindow w;
    QTest::mouseClick(test::find<QPushButton>(w.app->root, "add_go"), Qt::LeftButton);
    EXPECT_EQ(w.app->status_var.get(), "USB · setting up…");
    // No manual source: the USB set-up's own.
    ASSERT_TRUE(pump_until([&] { return w.app->pgm_var.get() == "PGM · USB phone"; }, 20000));
    EXPECT_FALSE(w.app->sources.find("127.0.0.1:8787")->name.rfind("Manual", 0) == 0);
    EXPECT_TRUE(w.pictures_on_camera(10));
}

}  // namespace
}  // namespace qv
