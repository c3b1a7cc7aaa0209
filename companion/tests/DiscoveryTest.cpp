// Discovery in the whole app, in a private network of the test's own: the
// app binds the real beacon port and runs its real start-up scan and "Scan
// LAN" there, so it sees only the two simulators the test starts.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QtTest/QTest>
#include <cstdlib>
#include <memory>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/previews/PreviewPane.h"
#include "companion/previews/SourceTile.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/QtTestSupport.h"
#include "testsupport/PrivateNetwork.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::pump_until;

std::vector<std::string> sim_args(const std::string& name) {
    // Beacons to 127.0.0.1:8799, the default, five a second.
    return {"--name", name,    "--quiet", "--beacon-interval", "0.2", "--width", "640", "--height",
            "360",    "--fps", "15"};
}

TEST(DiscoveryEndToEnd, BeaconingPhonesBecomeTilesThatConnectScanAndGoOnAir) {
    QV_RUN_IN_PRIVATE_NETWORK();
    // No system bus here: mDNS is missing, as on a PC without a daemon.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qv-test-bus", 1);
    test::qapp();
    test::PhoneSimProcess north("127.0.0.2", sim_args("Phone North"), 8787);
    test::PhoneSimProcess south("127.0.0.3", sim_args("Phone South"), 8787);
    ASSERT_TRUE(north.wait_ready() && south.wait_ready()) << north.err() << south.err();

    const std::string log_path = test::temp_dir("qv-discovery") + "/camera.log";
    ::setenv("QV_FAKE_SOFTCAM_LOG", log_path.c_str(), 1);
    AppPlatform platform;
    platform.tray = std::make_shared<test::FakeTray>(false);
    platform.softcam_dir = QV_FAKE_SOFTCAM_DIR;
    platform.discovery = AppPlatform::real_discovery_options(true);
    auto app = std::make_unique<CompanionApp>("127.0.0.1", 8787, true, true, platform);
    ::unsetenv("QV_FAKE_SOFTCAM_LOG");
    ASSERT_TRUE(app->browser);
    EXPECT_EQ(app->browser->beacon_port(), 8799);
    EXPECT_EQ(app->status_var.get().rfind("mDNS optional missing (", 0), 0u) << app->status_var.get();

    // Two tiles, named as the phones announce themselves.
    const std::string kn = "127.0.0.2:8787", ks = "127.0.0.3:8787";
    auto tile_name = [&](const std::string& key) -> std::string {
        auto it = app->previews->tiles().find(key);
        return it == app->previews->tiles().end() ? "" : it->second->name_badge->text().toStdString();
    };
    ASSERT_TRUE(
        pump_until([&] { return tile_name(kn) == "Phone North" && tile_name(ks) == "Phone South"; }, 20000));
    EXPECT_EQ(app->previews->tiles().size(), 2u);

    // "Connect all" connects both.
    test::find<QPushButton>(app->root, "connect_all")->click();
    auto live = [&](const std::string& key) {
        auto s = app->sources.find(key);
        return s && s->connected && s->status.get().rfind("Stream OK", 0) == 0;
    };
    ASSERT_TRUE(pump_until([&] { return live(kn) && live(ks); }, 20000))
        << app->sources.find(kn)->status.get() << " / " << app->sources.find(ks)->status.get();

    // "Scan LAN": nothing new on this network, two known.
    // A stream report may come just after the scan's own text, so the
    // texts are read as they came, not only the last one.
    // Shared, so a failed assertion that leaves early cannot leave the
    // subscription writing into a vector already gone.
    auto said = std::make_shared<std::vector<std::string>>();
    app->status_var.subscribe([said](const std::string& s) { said->push_back(s); });
    test::find<QPushButton>(app->root, "scan_lan")->click();
    EXPECT_EQ(app->status_var.get(), "Scanning LAN…");
    ASSERT_TRUE(pump_until(
        [&] { return std::find(said->begin(), said->end(), "2 source(s) available") != said->end(); }, 30000))
        << app->status_var.get();
    EXPECT_EQ(app->sources.size(), 2u);

    // A double-click puts North on Program; its pictures reach the camera.
    QTest::mouseDClick(app->previews->tiles().at(kn), Qt::LeftButton);
    EXPECT_TRUE(app->pgm_key->is(kn));
    EXPECT_EQ(app->pgm_var.get(), "PGM · Phone North");
    ASSERT_TRUE(pump_until(
        [&] {
            const auto s = test::read_camera_log(log_path);
            return std::count_if(s.begin(), s.end(),
                                 [](const test::CameraSend& f) { return f.is_landscape_picture(); }) >= 30;
        },
        20000));

    app->on_close();
    pump_until([&] { return app->root == nullptr; }, 2000);
    app.reset();
}

}  // namespace
}  // namespace qv
