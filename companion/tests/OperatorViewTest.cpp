// What the operator sees of every source and output, in the real window
// with real phone simulators: "NO SIGNAL" when the Program phone drops off
// and its picture back when it returns, an unreachable phone and a dead
// control channel told apart from a healthy one, the camera output's
// state in the PROGRAM header, the status history.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QtTest/QTest>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/OutputStateLabel.h"
#include "companion/Palette.h"
#include "companion/StatusHistoryPopup.h"
#include "companion/Widgets.h"
#include "companion/previews/PreviewPane.h"
#include "companion/previews/SourceTile.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/QtTestSupport.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "testsupport/PhoneSimProcess.h"
#include "testsupport/TempDir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::pump_for;
using test::pump_until;

// Runs the whole app in a shown window and reads back the badges, labels and tooltips that the
// operator would see. A test calls start() itself, adds sources by address, then cuts or connects
// them by the returned key and pumps the Qt event loop until the expected text appears. tile() and
// tag() look the key up afresh on each call, so a polled condition copes with a tile that is not
// there yet. The app lives in `app`, and on_close() has to run before it is destroyed, both in
// TearDown and where a test starts a second app.
struct OperatorView : ::testing::Test {
    void SetUp() override { test::qapp(); }
    // Called by the tests rather than SetUp, because a test picks the camera case and may start
    // the app twice. Passing false points the camera library directory at a temporary one, which
    // makes the camera output report an error.
    void start(bool with_camera_library = true) {
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        platform.softcam_dir =
            with_camera_library ? std::string(QV_FAKE_SOFTCAM_DIR) : test::temp_dir("qv-nocam");
        // Short time-outs and a short retry pause let a lost or silent phone be noticed well
        // inside the 5 to 10 second deadlines the tests wait with.
        platform.switcher_options.control.connect_timeout = 1500ms;
        platform.switcher_options.control.io_timeout = 1500ms;
        platform.switcher_options.receiver.retry_pause = 300ms;
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, true, true, platform);
        app->root->resize(1280, 720);
        app->root->show();
        pump_for(50);
    }
    void TearDown() override {
        // `app` is null if a test stopped between its own reset and the next start(), hence the
        // check. The short pump after closing lets posted events and deferred deletions run while
        // the app object still exists.
        if (app && app->root) app->on_close();
        pump_for(20);
        app.reset();
    }
    // Returns null for a key without a tile. Tests dereference the result only after a wait on
    // tag() has shown that the tile exists.
    SourceTile* tile(const std::string& key) {
        auto it = app->previews->tiles().find(key);
        return it == app->previews->tiles().end() ? nullptr : it->second;
    }
    // A missing tile gives an empty text, which equals none of the badge texts waited for, so
    // polling simply goes on.
    std::string tag(const std::string& key) {
        SourceTile* t = tile(key);
        return t ? t->tag_badge->text().toStdString() : std::string();
    }

    std::unique_ptr<CompanionApp> app;
};

TEST_F(OperatorView, AProgramPhoneThatDropsOffIsNoSignalAndComesBackWithItsPicture) {
    start();
    test::PhoneSimProcess sim("127.0.0.51", {"--name", "Drop", "--no-beacon", "--quiet"});
    ASSERT_TRUE(sim.wait_ready());
    const int port = sim.stream_port();
    const std::string key = app->_add_manual_source(sim.host(), port);
    app->_rebuild_tiles();
    app->_cut_key(key);
    const QLabel* sign = app->previews->pgm_no_signal();
    ASSERT_TRUE(pump_until(
        [&] {
            return tag(key) == "PGM" && !app->previews->pgm_photo().isNull() &&
                   app->sources.find(key)->previews().program_view;
        },
        15000));
    EXPECT_FALSE(sign->isVisible());

    // Taken before the kill, so the measured time covers the whole loss. The 5 second wait only
    // bounds a hang; the requirement is the 1500 ms checked after it.
    const auto killed_at = std::chrono::steady_clock::now();
    sim.kill();
    ASSERT_TRUE(pump_until([&] { return tag(key) == "NO SIGNAL" && sign->isVisible(); }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 1500ms);
    EXPECT_TRUE(tile(key)->no_signal->isVisible());
    EXPECT_TRUE(sign->text().contains(QStringLiteral("NO SIGNAL")));
    // The tile says what is going on, and the status line says it of the
    // Program source.
    ASSERT_TRUE(pump_until(
        [&] { return tile(key)->subtitle->toolTip().contains(QStringLiteral("reconnecting · attempt")); },
        5000));
    ASSERT_TRUE(pump_until(
        [&] { return app->status_var.get() == "Manual 127.0.0.51 · NO SIGNAL · reconnecting"; }, 5000));

    // Qt gives a pixmap or image a new cache key when its content is replaced, so a different key
    // later proves that a new picture was drawn and the frozen one is not merely shown without its
    // sign.
    const qint64 frozen = app->previews->pgm_photo().cacheKey();
    // The source is known by host and port, so the phone has to return on the same port for the
    // app's reconnecting to find it.
    sim.restart(port);
    ASSERT_TRUE(sim.wait_ready());
    ASSERT_TRUE(pump_until(
        [&] {
            return tag(key) == "PGM" && !sign->isVisible() && app->previews->pgm_photo().cacheKey() != frozen;
        },
        15000));
    EXPECT_FALSE(tile(key)->no_signal->isVisible());
}

TEST_F(OperatorView, AnUnreachablePhoneAndADeadControlChannelSayWhichOnTheirTiles) {
    start();
    const int dead = test::dead_port("127.0.0.52");
    const std::string gone = app->_add_manual_source("127.0.0.52", dead);
    test::PhoneSimProcess mute("127.0.0.53", {"--name", "Mute", "--no-beacon", "--quiet", "--stall-control"});
    test::PhoneSimProcess fine("127.0.0.54", {"--name", "Fine", "--no-beacon", "--quiet"});
    ASSERT_TRUE(mute.wait_ready() && fine.wait_ready());
    const std::string stalled = app->_add_manual_source(mute.host(), mute.stream_port());
    const std::string healthy = app->_add_manual_source(fine.host(), fine.stream_port());
    app->_rebuild_tiles();
    // Connected but not cut to Program, which is why the healthy phone is expected to read "LIVE"
    // and not "PGM".
    for (const auto& k : {gone, stalled, healthy}) app->_connect_key(k);

    ASSERT_TRUE(pump_until([&] { return tag(gone) == "UNREACHABLE"; }, 10000));
    // The remedy is cut short on the tile, whole in its tooltip.
    const QString tip = tile(gone)->preview->toolTip();
    EXPECT_TRUE(tip.contains(QStringLiteral("check `adb devices`")));
    EXPECT_TRUE(tile(gone)->subtitle->text().startsWith(QStringLiteral("unreachable")));
    EXPECT_LT(tile(gone)->subtitle->text().size(), tip.size());

    ASSERT_TRUE(pump_until([&] { return tag(stalled) == "CONTROL DOWN"; }, 10000));
    EXPECT_TRUE(tile(stalled)->subtitle->text().startsWith(QStringLiteral("control down")));
    // Its pictures flow all the same, and the healthy phone is just live.
    ASSERT_TRUE(pump_until(
        [&] {
            return tag(healthy) == "LIVE" && !tile(healthy)->figures->text().isEmpty() &&
                   tile(healthy)->figures->text().contains(QStringLiteral("1280x720"));
        },
        10000));
    // Losing the control channel alone must not raise the picture sign, since the stream is a
    // separate connection.
    EXPECT_FALSE(tile(stalled)->no_signal->isVisible());
    EXPECT_TRUE(tile(healthy)->subtitle->text().startsWith(QStringLiteral("Stream OK")));
}

TEST_F(OperatorView, TheProgramHeaderShowsTheCameraOutputsState) {
    start(/*with_camera_library=*/false);
    auto* camera = app->root->findChild<OutputStateLabel*>(QStringLiteral("camera_state"));
    ASSERT_TRUE(camera);
    ASSERT_TRUE(app->softcam->error().has_value());
    // The error is already there when start() returns, but the label may follow later, so its
    // state is polled.
    ASSERT_TRUE(pump_until([&] { return camera->shown().state == OutputStatus::State::failed; }, 3000));
    EXPECT_TRUE(camera->toolTip().contains(QString::fromStdString(*app->softcam->error())))
        << camera->toolTip().toStdString();
    EXPECT_TRUE(camera->styleSheet().contains(QString::fromUtf8(DANGER)));
    // The same order as TearDown, done by hand so that start() can build a second app within one
    // test.
    app->on_close();
    pump_for(20);
    app.reset();

    start(/*with_camera_library=*/true);
    // The label found earlier died with the first window, so the pointer must be looked up again.
    camera = app->root->findChild<OutputStateLabel*>(QStringLiteral("camera_state"));
    ASSERT_TRUE(pump_until([&] { return camera->shown().state == OutputStatus::State::running; }, 3000));
    EXPECT_EQ(camera->text(), QStringLiteral("→ Quillmarsh Camera"));
    EXPECT_EQ(camera->toolTip(), QStringLiteral("Quillmarsh Camera · ready"));
    EXPECT_TRUE(camera->styleSheet().contains(QString::fromUtf8(ACCENT)));
}

TEST_F(OperatorView, TheStatusHistoryListsEveryTextWithItsSourceNewestFirst) {
    start();
    const int dead = test::dead_port("127.0.0.55");
    const std::string key = app->_add_manual_source("127.0.0.55", dead);
    app->_rebuild_tiles();
    app->_connect_key(key);
    // Waiting for this flag first puts the phone's texts in the history before the next one is
    // set, which should then be the newest row.
    ASSERT_TRUE(pump_until([&] { return app->sources.find(key)->unreachable; }, 10000));
    app->status_var.set("Scan LAN · off");
    auto* status = app->root->findChild<StatusLabel*>(QStringLiteral("status_line"));
    ASSERT_TRUE(status);
    QTest::mouseClick(status, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return app->history_popup->isVisible(); }, 2000));
    QListWidget* list = app->history_popup->list();
    ASSERT_GE(list->count(), 3);
    EXPECT_TRUE(list->item(0)->text().endsWith(QStringLiteral("  Scan LAN · off")));
    // The source's long text, whole, with the source named.
    bool found = false;
    for (int i = 0; i < list->count(); ++i) {
        const QString t = list->item(i)->text();
        if (t.contains(QStringLiteral("[Manual 127.0.0.55]")) &&
            t.contains(QStringLiteral("check `adb devices`")))
            found = true;
    }
    EXPECT_TRUE(found);
    // A text said while it is open comes in at the top.
    app->status_var.set("Select a phone tile first");
    // Nothing is pumped between setting the text and this check, so the open list has to take it
    // in during set() itself.
    EXPECT_TRUE(list->item(0)->text().endsWith(QStringLiteral("  Select a phone tile first")));
    // The history keeps its entries oldest first, so its last entry is the list's first row.
    EXPECT_EQ(app->status_history.entries().back().text, "Select a phone tile first");
}

}  // namespace
}  // namespace qv
