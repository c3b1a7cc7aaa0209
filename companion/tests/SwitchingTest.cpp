// Sources and Program on the UI thread: what the operator sees when a
// phone is missing, manual adds, repeated connects, and the tiles.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/SourceTile.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/QtTestSupport.h"
#include "zt6s/AudioRouter.h"

namespace qv {
namespace {

using test::pump_for;
using test::pump_until;

// A loopback port that nothing listens on (bound once, then released).
int dead_port(const char* host) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

struct Switching : ::testing::Test {
    void SetUp() override {
        test::qapp();
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, false, true, platform);
    }
    void TearDown() override {
        if (app->root) app->on_close();
        pump_for(20);
        app.reset();
    }
    QStringList menu_entries(const std::string& key) {
        QStringList out;
        SourceTile tile(nullptr, *app, key);
        for (QAction* a : tile._build_menu()->actions()) out << (a->isSeparator() ? "---" : a->text());
        return out;
    }
    std::unique_ptr<CompanionApp> app;
};

TEST_F(Switching, CutOfAPhoneThatIsNotListeningStillMakesItProgram) {
    const int port = dead_port("127.0.0.8");
    const std::string key = app->_add_manual_source("127.0.0.8", port);
    app->_cut_key(key);
    const auto src = app->sources.find(key);
    EXPECT_EQ(src->status.get(), "unreachable");
    EXPECT_FALSE(src->connected);
    EXPECT_EQ(app->status_var.get(),
              QString("Manual 127.0.0.8 · nothing listening on 127.0.0.8:%1. Phone: Experimental ON → Serve to "
                      "Vorodivor ON · USB Debugging authorized (check `adb devices`).")
                  .arg(port));
    EXPECT_EQ(app->pgm_var.get(), "PGM · Manual 127.0.0.8");
    EXPECT_EQ(app->pgm_key->get(), key);
    EXPECT_EQ(app->selected_key, key);
    EXPECT_EQ(app->audio_router->get_active(), src->audio);
}

TEST_F(Switching, ManualAddReadsHostAndPortAndReusesTheSource) {
    const int port = dead_port("127.0.0.9");
    app->port_var.set("abc");
    app->_add_manual();
    EXPECT_EQ(app->status_var.get(), "Bad port");
    EXPECT_TRUE(app->sources.empty());

    app->host_var.set("  127.0.0.9 ");
    app->port_var.set(QString(" %1 ").arg(port));
    app->_add_manual();
    app->_add_manual();
    ASSERT_EQ(app->sources.size(), 1u);
    const std::string key = "127.0.0.9:" + std::to_string(port);
    ASSERT_TRUE(app->sources.contains(key));
    EXPECT_EQ(app->sources.find(key)->name, "Manual 127.0.0.9");
    EXPECT_EQ(app->pgm_key->get(), key);
}

TEST_F(Switching, ConnectingALiveSourceAgainChangesNothing) {
    test::SimPhone sim("127.0.0.10", "Phone");
    ASSERT_TRUE(sim.ready());
    const std::string key = app->_add_manual_source(sim.host(), sim.port());
    app->_connect_key(key);
    const auto src = app->sources.find(key);
    ASSERT_TRUE(src->connected);
    const auto buffer = src->buffer;
    app->_connect_key(key);
    EXPECT_EQ(app->status_var.get(), "Already live · Manual 127.0.0.10");
    EXPECT_EQ(src->buffer, buffer);

    // A new connect after a stop gives fresh queues and a fresh stop event;
    // the earlier connection's stays set.
    app->_disconnect_key(key);
    const auto old_stop = src->stop;
    EXPECT_EQ(src->status.get(), "disconnected");
    app->_connect_key(key);
    EXPECT_TRUE(old_stop->is_set());
    EXPECT_FALSE(src->stop->is_set());
    EXPECT_NE(src->buffer, buffer);
    ASSERT_TRUE(pump_until([&] { return src->latest().second > 0; }, 10000));
}

TEST_F(Switching, ConnectAllTriesEverySourceInRegistryOrder) {
    std::vector<std::string> keys;
    for (const char* host : {"127.0.0.11", "127.0.0.12", "127.0.0.13"}) {
        keys.push_back(app->_add_manual_source(host, dead_port(host)));
    }
    app->_connect_all();
    for (const auto& k : keys) EXPECT_EQ(app->sources.find(k)->status.get(), "unreachable");
    EXPECT_EQ(app->selected_key, keys.back());
    EXPECT_TRUE(app->status_var.get().startsWith("Manual 127.0.0.13 · nothing listening"));
}

TEST_F(Switching, TilesSortByNameAndOfferWhatTheSourceAllows) {
    for (const char* host : {"beta", "Alpha", "alpha"}) {
        auto s = std::make_shared<PhoneSource>(std::string(host) + ":8787", host, host, 8787);
        app->sources.append(s);
    }
    app->_rebuild_tiles();
    EXPECT_EQ(app->_keys_by_name(), (std::vector<std::string>{"Alpha:8787", "alpha:8787", "beta:8787"}));
    EXPECT_EQ(app->_tiles.size(), 3u);

    EXPECT_EQ(menu_entries("beta:8787"), (QStringList{"Connect", "Send to Program"}));
    app->sources.find("beta:8787")->connected = true;
    EXPECT_EQ(menu_entries("beta:8787"), (QStringList{"Send to Program", "---", "Disconnect remote camera"}));
    EXPECT_EQ(menu_entries("gone:8787"), (QStringList{"Send to Program"}));

    app->sources.erase("beta:8787");
    app->_rebuild_tiles();
    EXPECT_EQ(app->_tiles.count("beta:8787"), 0u);
}

TEST_F(Switching, TileShowsRoleAndRedrawsOnlyNewFrames) {
    auto s = std::make_shared<PhoneSource>("cam:8787", "Cam", "cam", 8787);
    app->sources.append(s);
    SourceTile tile(nullptr, *app, "cam:8787");
    tile.refresh(true);
    EXPECT_EQ(tile.tag_badge->text(), "READY");
    EXPECT_EQ(tile.name_badge->text(), "Cam");
    s->connected = true;
    tile.refresh();
    EXPECT_EQ(tile.tag_badge->text(), "LIVE");
    app->pgm_key->set("cam:8787");
    tile.refresh();
    EXPECT_EQ(tile.tag_badge->text(), "PGM");

    tile.set_preview_size(100, 50);
    EXPECT_EQ(std::make_pair(tile._tw, tile._th), std::make_pair(160, 90));
    {
        std::lock_guard lk(s->latest_lock);
        s->latest_bgr = std::make_shared<BgrFrame>(320, 180);
        s->frame_id = 1;
    }
    tile.refresh();
    const qint64 drawn = tile._photo.cacheKey();
    EXPECT_EQ(tile._shown_frame_id, 1);
    tile.refresh();  // same counter: not redrawn
    EXPECT_EQ(tile._photo.cacheKey(), drawn);
    tile.refresh(true);  // forced: redrawn
    EXPECT_NE(tile._photo.cacheKey(), drawn);
    EXPECT_EQ(tile._photo.size(), QSize(160, 90));
}

}  // namespace
}  // namespace qv
