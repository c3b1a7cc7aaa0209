// Sources and Program from the window: the manual row and "Connect all"
// used through their widgets, and the tiles.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest/QTest>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/previews/PreviewPane.h"
#include "companion/previews/SourceTile.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/QtTestSupport.h"
#include "zt6s/AudioRouter.h"

namespace qv {
namespace {

using test::pump_for;
using test::pump_until;

using test::dead_port;

// Builds a full app without a tray for each test. Tests reach the sources, the tiles and the
// Program key directly through it, beside the real widgets.
struct Switching : ::testing::Test {
    void SetUp() override {
        test::qapp();
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, false, true, platform);
    }
    void TearDown() override {
        // A window that is still there is closed first, then events are pumped so that the closing
        // can finish, and only then is the app destroyed.
        if (app->root) app->on_close();
        pump_for(20);
        app.reset();
    }
    // Builds a throwaway tile for the key and lists its menu, with "---" for a separator. The tile
    // is not part of the grid, so the key may also name a source that does not exist.
    QStringList menu_entries(const std::string& key) {
        QStringList out;
        SourceTile tile(nullptr, *app->switcher, key);
        for (QAction* a : tile._build_menu()->actions()) out << (a->isSeparator() ? "---" : a->text());
        return out;
    }
    std::unique_ptr<CompanionApp> app;
};

TEST_F(Switching, ManualRowFromTheWidgets) {
    auto* host = app->root->findChild<QLineEdit*>("host_field");
    auto* port = app->root->findChild<QLineEdit*>("port_field");
    auto* go = app->root->findChild<QPushButton*>("add_go");
    ASSERT_TRUE(host && port && go);

    // Selecting everything first makes the typed keys replace the old port instead of adding to
    // it.
    port->selectAll();
    QTest::keyClicks(port, "abc");
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_EQ(app->status_var.get(), "Bad port");
    // A port that is not a number stops the whole action: no source may be left behind.
    EXPECT_TRUE(app->sources.empty());

    const int dead = dead_port("127.0.0.9");
    host->selectAll();
    // The spaces are typed on purpose: the key looked up below has none, so the host must be
    // trimmed.
    QTest::keyClicks(host, " 127.0.0.9 ");
    port->selectAll();
    QTest::keyClicks(port, QString::number(dead));
    QTest::mouseClick(go, Qt::LeftButton);
    const std::string key = "127.0.0.9:" + std::to_string(dead);
    ASSERT_TRUE(app->sources.contains(key));
    // Read straight after the click, with no pumping: the source goes to Program at once, before
    // it is known whether it can be reached.
    EXPECT_EQ(app->pgm_var.get(), "PGM · Manual 127.0.0.9");
    ASSERT_TRUE(pump_until([&] { return app->sources.find(key)->status.get() == "unreachable"; }));
    // rfind with position 0 matches only at the start, so this compares the beginning of the text
    // and leaves the rest open.
    EXPECT_EQ(app->status_var.get().rfind("Manual 127.0.0.9 · nothing listening on 127.0.0.9:", 0), 0u);
    EXPECT_EQ(app->previews->tiles().count(key), 1u);
}

TEST_F(Switching, ConnectAllFromItsButtonReconnectsAStoppedSource) {
    test::SimPhone sim("127.0.0.17", "Phone");
    ASSERT_TRUE(sim.ready());
    const std::string key = app->_add_manual_source(sim.host(), sim.port());
    app->_rebuild_tiles();
    // Held across the disconnection, so the second wait shows that this same source object came
    // back, not a new one under the same key.
    const auto src = app->sources.find(key);
    auto* connect_all = app->root->findChild<QPushButton*>("connect_all");
    ASSERT_TRUE(connect_all);

    QTest::mouseClick(connect_all, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return src->connected && src->latest().second > 0; }, 15000));
    app->_disconnect_key(key);
    // The status has to change within the call itself, as no events are pumped in between.
    EXPECT_EQ(src->status.get(), "disconnected");
    QTest::mouseClick(connect_all, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return src->connected && src->latest().second > 0; }, 15000));
    EXPECT_EQ(app->selected_key, key);
    EXPECT_EQ(app->previews->tiles().at(key)->tag_badge->text(), "LIVE");
}

TEST_F(Switching, TilesSortByNameAndOfferWhatTheSourceAllows) {
    // Added out of order and with two names that differ only in case, so the sorted result cannot
    // come from the order of adding.
    for (const char* host : {"beta", "Alpha", "alpha"}) {
        auto s = std::make_shared<PhoneSource>(std::string(host) + ":8787", host, host, 8787);
        app->sources.append(s);
    }
    app->_rebuild_tiles();
    EXPECT_EQ(app->previews->keys_by_name(),
              (std::vector<std::string>{"Alpha:8787", "alpha:8787", "beta:8787"}));
    EXPECT_EQ(app->previews->tiles().size(), 3u);

    EXPECT_EQ(menu_entries("beta:8787"), (QStringList{"Connect", "Send to Program"}));
    // Setting the flag by hand is enough for the menu, which swaps "Connect" for the disconnect
    // entry; no phone is involved.
    app->sources.find("beta:8787")->connected = true;
    EXPECT_EQ(menu_entries("beta:8787"), (QStringList{"Send to Program", "---", "Disconnect remote camera"}));
    // With no source behind the key, neither connecting nor disconnecting is offered.
    EXPECT_EQ(menu_entries("gone:8787"), (QStringList{"Send to Program"}));

    app->sources.erase("beta:8787");
    app->_rebuild_tiles();
    EXPECT_EQ(app->previews->tiles().count("beta:8787"), 0u);
}

// Plays the source's part by hand. The tag goes from READY to LIVE once connected, and PGM takes
// the place of LIVE when the key is the one on Program.
TEST_F(Switching, TileShowsRoleAndRedrawsOnlyNewFrames) {
    auto s = std::make_shared<PhoneSource>("cam:8787", "Cam", "cam", 8787);
    app->sources.append(s);
    SourceTile tile(nullptr, *app->switcher, "cam:8787");
    tile.refresh(true);
    EXPECT_EQ(tile.tag_badge->text(), "READY");
    EXPECT_EQ(tile.name_badge->text(), "Cam");
    s->connected = true;
    tile.refresh();
    EXPECT_EQ(tile.tag_badge->text(), "LIVE");
    app->pgm_key->set("cam:8787");
    tile.refresh();
    EXPECT_EQ(tile.tag_badge->text(), "PGM");

    // 100 × 50 lies below the smallest tile picture, so the size is raised to 160 × 90.
    tile.set_preview_size(100, 50);
    EXPECT_EQ(std::make_pair(tile._tw, tile._th), std::make_pair(160, 90));
    const long long before = s->previews().id;
    {
        auto preview = std::make_shared<PreviewFrame>(160, 90, FOR_OVERWRITE);
        // With the same value in every byte the pixel is the same grey whatever the order of the
        // colour channels.
        std::fill(preview->data.begin(), preview->data.end(), 0x7f);
        // Picture and counter change together under the lock, so no reader that takes it can see a
        // new counter with the old picture. The block ends before the refresh, which releases the
        // lock.
        std::lock_guard lk(s->latest_lock);
        s->latest_previews.tile = preview;
        ++s->latest_previews.id;
    }
    tile.refresh();
    // A QPixmap gets a new cache key when its contents are replaced, so comparing keys tells a
    // redraw from a picture left alone, even when the pixels are equal.
    const qint64 drawn = tile._photo.cacheKey();
    EXPECT_EQ(tile._shown_frame_id, before + 1);
    EXPECT_EQ(tile._photo.toImage().pixelColor(80, 45), QColor(0x7f, 0x7f, 0x7f));
    tile.refresh();  // same counter: not redrawn
    EXPECT_EQ(tile._photo.cacheKey(), drawn);
    tile.refresh(true);  // forced: redrawn
    EXPECT_NE(tile._photo.cacheKey(), drawn);
    EXPECT_EQ(tile._photo.size(), QSize(160, 90));
}

}  // namespace
}  // namespace qv
