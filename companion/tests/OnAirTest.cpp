// On air, in process, with real parts: phone simulators as child
// processes, the receiver, the FFmpeg decode loop, and the test camera
// library loaded as the virtual camera.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <cstdlib>
#include <set>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/QtTestSupport.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "zt6s/AudioRouter.h"

namespace qv {
namespace {

using test::CameraSend;
using test::pump_for;
using test::pump_until;
using test::SimPhone;

struct OnAir : ::testing::Test {
    void SetUp() override {
        test::qapp();
        log_path = test::temp_dir("qv-onair") + "/camera.log";
        ::setenv("QV_FAKE_SOFTCAM_LOG", log_path.c_str(), 1);
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        platform.softcam_dir = QV_FAKE_SOFTCAM_DIR;
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, true, true, platform);
        ::unsetenv("QV_FAKE_SOFTCAM_LOG");
    }
    void TearDown() override {
        if (app && app->root) app->on_close();
        pump_for(20);
        app.reset();
    }
    std::vector<CameraSend> sends() const { return test::read_camera_log(log_path); }
    // Pumps the UI until the camera log satisfies `pred`.
    bool wait_log(const std::function<bool(const std::vector<CameraSend>&)>& pred, int timeout_ms = 15000) {
        return pump_until([&] { return pred(sends()); }, timeout_ms);
    }
    std::string add(const SimPhone& sim) { return app->_add_manual_source(sim.host(), sim.port()); }

    std::string log_path;
    std::unique_ptr<CompanionApp> app;
};

std::size_t count_if(const std::vector<CameraSend>& v, std::size_t from, bool (CameraSend::*pred)() const) {
    std::size_t n = 0;
    for (std::size_t i = from; i < v.size(); ++i) n += (v[i].*pred)();
    return n;
}

TEST_F(OnAir, CameraShowsTheIdleCardFromStartUp) {
    // The camera started without an error; discovery, started after it,
    // has the status line.
    EXPECT_EQ(app->softcam->error(), std::nullopt);
    EXPECT_EQ(app->status_var.get(), "Listening for phones…");
    ASSERT_TRUE(wait_log([](auto& s) { return s.size() >= 40; }));
    const auto s = sends();
    for (const auto& f : s) {
        EXPECT_EQ(f.width, 1280);
        EXPECT_EQ(f.height, 720);
        EXPECT_TRUE(f.is_idle());
    }
    const double rate = test::send_rate(s, 5, s.size());
    EXPECT_GT(rate, 15.0);  // paced at 30/s; a loaded machine only ever slows it
    EXPECT_LT(rate, 36.0);
}

TEST_F(OnAir, CutsKeepThePreviousPictureUntilTheNewSourcesFirstFrame) {
    SimPhone a("127.0.0.2", "Phone A");
    SimPhone b("127.0.0.3", "Phone B", {"--width", "360", "--height", "640"});
    ASSERT_TRUE(a.ready() && b.ready());
    const std::string ka = add(a), kb = add(b);
    app->_rebuild_tiles();

    app->_cut_key(ka);
    EXPECT_EQ(app->pgm_var.get(), "PGM · Manual 127.0.0.2");
    EXPECT_EQ(app->pgm_key->get(), ka);
    ASSERT_TRUE(wait_log([](auto& s) { return count_if(s, 0, &CameraSend::is_landscape_picture) >= 45; }));
    // The connection made for the cut brought its own audio queue; that is
    // the one routed to the microphone.
    EXPECT_EQ(app->audio_router->get_active(), app->sources.find(ka)->conn->audio);
    EXPECT_EQ(app->sources.find(ka)->status.get(), "Stream OK 1280x720@30");

    // B is connected but not on air: its previews stay throttled.
    app->_connect_key(kb);
    ASSERT_TRUE(pump_until([&] { return app->sources.find(kb)->latest().second > 0; }, 10000));

    const std::size_t cut_at = sends().size();
    app->_cut_key(kb);
    EXPECT_EQ(app->pgm_var.get(), "PGM · Manual 127.0.0.3");
    ASSERT_TRUE(
        wait_log([&](auto& s) { return count_if(s, cut_at, &CameraSend::is_portrait_picture) >= 30; }));
    const auto s = sends();
    std::size_t first_b = cut_at;
    while (!s[first_b].is_portrait_picture()) ++first_b;
    // Between the cut and B's first picture the camera kept showing A.
    for (std::size_t i = cut_at; i < first_b; ++i) EXPECT_TRUE(s[i].is_landscape_picture()) << i;
    const double rate = test::send_rate(s, first_b, s.size());
    EXPECT_GT(rate, 15.0);  // paced at 30/s; a loaded machine only ever slows it
    EXPECT_LT(rate, 36.0);
    for (std::size_t i = first_b; i < s.size(); ++i) {
        EXPECT_EQ(s[i].width, 1280);
        EXPECT_EQ(s[i].height, 720);
    }

    // Taking Program's source off air brings the idle card back.
    const std::size_t off_at = sends().size();
    app->_disconnect_key(kb);
    EXPECT_EQ(app->pgm_var.get(), "PGM · none");
    EXPECT_EQ(app->audio_router->get_active(), nullptr);
    ASSERT_TRUE(wait_log([&](auto& s) { return count_if(s, off_at, &CameraSend::is_idle) >= 10; }));
    EXPECT_TRUE(sends().back().is_idle());
}

TEST_F(OnAir, AHostTypedIntoTheManualRowGoesOnAir) {
    SimPhone a("127.0.0.21", "Typed");
    ASSERT_TRUE(a.ready());
    auto* host = test::find<QLineEdit>(app->root, "host_field");
    auto* port = test::find<QLineEdit>(app->root, "port_field");
    auto* go = test::find<QPushButton>(app->root, "add_go");
    ASSERT_TRUE(host && port && go);
    host->selectAll();
    QTest::keyClicks(host, "127.0.0.21");
    port->selectAll();
    QTest::keyClicks(port, QString::number(a.port()));
    QTest::mouseClick(go, Qt::LeftButton);

    EXPECT_EQ(app->pgm_var.get(), "PGM · Manual 127.0.0.21");
    EXPECT_EQ(app->pgm_key->get(), a.key());
    ASSERT_TRUE(wait_log([](auto& s) { return count_if(s, 0, &CameraSend::is_landscape_picture) >= 30; }));
    EXPECT_EQ(app->sources.find(a.key())->status.get(), "Stream OK 1280x720@30");
}

TEST_F(OnAir, ProgramResumesWhenThePhoneComesBack) {
    auto a = std::make_unique<SimPhone>("127.0.0.4", "Phone A");
    ASSERT_TRUE(a->ready());
    const int port = a->port();
    const std::string ka = add(*a);
    app->_cut_key(ka);
    ASSERT_TRUE(wait_log([](auto& s) { return count_if(s, 0, &CameraSend::is_landscape_picture) >= 15; }));

    a->kill();
    pump_for(500);
    const std::size_t gone_at = sends().size();
    a = std::make_unique<SimPhone>("127.0.0.4", "Phone A", std::vector<std::string>{}, port);
    ASSERT_TRUE(a->ready());
    // New pictures (new frame counters drawn into them) arrive again.
    ASSERT_TRUE(wait_log(
        [&](auto& s) {
            std::set<std::string> hashes;
            for (std::size_t i = gone_at; i < s.size(); ++i) {
                if (s[i].is_landscape_picture()) hashes.insert(s[i].hash);
            }
            return hashes.size() >= 20;
        },
        20000));
    EXPECT_TRUE(app->sources.find(ka)->connected);
    EXPECT_EQ(app->pgm_key->get(), ka);
    // The camera never fell back to the idle card while the phone was away.
    EXPECT_EQ(count_if(sends(), 0, &CameraSend::is_idle) > 0, true);  // before the first cut
    const auto s = sends();
    std::size_t first_picture = 0;
    while (!s[first_picture].is_landscape_picture()) ++first_picture;
    EXPECT_EQ(count_if(s, first_picture, &CameraSend::is_idle), 0u);
}

TEST_F(OnAir, ClosingWithASourceOnProgramClearsProgramFirst) {
    SimPhone a("127.0.0.5", "Phone A");
    ASSERT_TRUE(a.ready());
    const std::string ka = add(a);
    app->_cut_key(ka);
    ASSERT_TRUE(wait_log([](auto& s) { return count_if(s, 0, &CameraSend::is_landscape_picture) >= 5; }));
    app->on_close();
    EXPECT_EQ(app->pgm_var.get(), "PGM · none");
    EXPECT_TRUE(app->pgm_key->empty());
    EXPECT_EQ(app->audio_router->get_active(), nullptr);
    EXPECT_FALSE(app->sources.find(ka)->connected);
    EXPECT_EQ(app->sources.find(ka)->status.get(), "disconnected");
}

}  // namespace
}  // namespace qv
