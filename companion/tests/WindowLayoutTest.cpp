// How the window's regions share space as it grows and shrinks.
#include <gtest/gtest.h>

#include <QFrame>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/QtTestSupport.h"

namespace qv {
namespace {

struct Layout : ::testing::Test {
    void SetUp() override {
        test::qapp();
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, false, true, platform);
        test::pump_for(50);
    }
    void resize(int w, int h) {
        app->root->resize(w, h);
        test::pump_until([&] { return app->root->size() == QSize(w, h); });
        test::pump_for(30);
    }
    std::unique_ptr<CompanionApp> app;
};

TEST_F(Layout, ExtraWidthGoesThreeToOneAndExtraHeightThreeToTwo) {
    resize(1280, 720);
    const int left0 = app->left_pane->width(), side0 = app->sidebar_container->width();
    const int pgm0 = app->program_panel->height(), src0 = app->sources_panel->height();
    EXPECT_GE(side0, 280);
    EXPECT_EQ(app->top_bar->height(), 64);

    resize(1680, 1020);
    const int dl = app->left_pane->width() - left0, ds = app->sidebar_container->width() - side0;
    const int dp = app->program_panel->height() - pgm0, dsrc = app->sources_panel->height() - src0;
    EXPECT_NEAR(dl, 300, 2);
    EXPECT_NEAR(ds, 100, 2);
    EXPECT_NEAR(dp, 180, 2);
    EXPECT_NEAR(dsrc, 120, 2);
    EXPECT_EQ(app->top_bar->height(), 64);

    resize(1024, 640);
    EXPECT_GE(app->sidebar_container->width(), 280);
    EXPECT_EQ(app->top_bar->height(), 64);
}

TEST_F(Layout, LongStatusTextChangesNeitherBarHeightNorWindowWidth) {
    resize(1280, 720);
    const int min_w = app->root->minimumSizeHint().width();
    app->status_var.set(QString("Control · ").repeated(60));
    test::pump_for(30);
    EXPECT_EQ(app->top_bar->height(), 64);
    EXPECT_EQ(app->root->width(), 1280);
    EXPECT_LE(app->root->minimumSizeHint().width(), min_w);
}

}  // namespace
}  // namespace qv
