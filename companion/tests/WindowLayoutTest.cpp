// How the window's regions share space as it grows and shrinks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/previews/PreviewPane.h"
#include "companion/previews/SourceTile.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/QtTestSupport.h"

namespace qv {
namespace {

// Each test gets a real window without a tray and finds its regions by object name, so renaming a
// widget in the window breaks these tests.
struct Layout : ::testing::Test {
    void SetUp() override {
        test::qapp();
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, false, true, platform);
        test::pump_for(50);
    }
    // The new size may arrive only with later events, so it is awaited; the extra 30 ms lets the
    // layout passes that follow it settle before anything is measured.
    void resize(int w, int h) {
        app->root->resize(w, h);
        test::pump_until([&] { return app->root->size() == QSize(w, h); });
        test::pump_for(30);
    }
    // A missing name is reported here under that name. EXPECT is used because gtest's ASSERT
    // cannot stand in a function that returns a value.
    QWidget* w(const char* name) {
        QWidget* found = test::find(app->root, name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    std::unique_ptr<CompanionApp> app;
};

TEST_F(Layout, ExtraWidthGoesThreeToOneAndExtraHeightThreeToTwo) {
    resize(1280, 720);
    const int left0 = w("left_pane")->width(), side0 = w("sidebar")->width();
    const int pgm0 = w("program_panel")->height(), src0 = w("sources_panel")->height();
    EXPECT_GE(side0, 280);
    EXPECT_EQ(w("topbar")->height(), 64);

    // The window grows by 400 × 300. Three to one splits the width into 300 and 100, and three to
    // two splits the height into 180 and 120; the 2 px allow for rounding.
    resize(1680, 1020);
    const int dl = w("left_pane")->width() - left0, ds = w("sidebar")->width() - side0;
    const int dp = w("program_panel")->height() - pgm0, dsrc = w("sources_panel")->height() - src0;
    EXPECT_NEAR(dl, 300, 2);
    EXPECT_NEAR(ds, 100, 2);
    EXPECT_NEAR(dp, 180, 2);
    EXPECT_NEAR(dsrc, 120, 2);
    EXPECT_EQ(w("topbar")->height(), 64);

    // Shrinking below the starting size must not squeeze the sidebar under its 280 px or change
    // the bar.
    resize(1024, 640);
    EXPECT_GE(w("sidebar")->width(), 280);
    EXPECT_EQ(w("topbar")->height(), 64);
}

TEST_F(Layout, LongStatusTextChangesNeitherBarHeightNorWindowWidth) {
    resize(1280, 720);
    const int min_w = app->root->minimumSizeHint().width();
    // Ten characters sixty times make a text of 600, far wider than the bar can show.
    app->status_var.set(QString("Control · ").repeated(60).toStdString());
    test::pump_for(30);
    EXPECT_EQ(w("topbar")->height(), 64);
    EXPECT_EQ(app->root->width(), 1280);
    // If the label asked for the room its text needs, this minimum would grow and could force the
    // window wider.
    EXPECT_LE(app->root->minimumSizeHint().width(), min_w);
}

// Sends one notch of the mouse wheel (scrolling down) to `w`.
void wheel_down(QWidget* w) {
    // Aims at the middle of the widget. A notch is 120 units, negative for scrolling down.
    // sendEvent delivers the event before it returns, and Qt passes a wheel event that a widget
    // ignores on to its parent, so callers can check the result at once.
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

TEST_F(Layout, AtTheSmallestSizeTheSidebarFitsItsColumnAndScrolls) {
    resize(1024, 640);
    auto* scroller = test::find<QScrollArea>(app->root, "sidebar_scroll");
    QWidget* content = w("sidebar_content");
    ASSERT_TRUE(scroller && content);
    // The viewport's width leaves out the scroll bar, so this is the room the controls really
    // have.
    const int column = scroller->viewport()->width();
    EXPECT_LE(content->width(), column);
    EXPECT_GE(column, 230);
    // Every control lies wholly inside the visible column: nothing is cut
    // off at the right or hidden under the scroll bar.
    for (QWidget* child : content->findChildren<QWidget*>()) {
        if (!child->isVisible() || child->width() == 0) continue;
        // Positions are mapped into the content widget because children sit at different depths.
        // QRect::right() is left + width − 1, so the last column allowed is column − 1.
        const QRect r(child->mapTo(content, QPoint(0, 0)), child->size());
        EXPECT_LE(r.right(), column - 1) << child->metaObject()->className() << " "
                                         << child->objectName().toStdString() << " " << r.right();
    }
    // The column is taller than the window: it scrolls.
    EXPECT_GT(scroller->verticalScrollBar()->maximum(), 0);
}

TEST_F(Layout, TheWheelOverAControlScrollsTheSidebarUnlessTheControlHasFocus) {
    resize(1024, 640);
    auto* scroller = test::find<QScrollArea>(app->root, "sidebar_scroll");
    auto* slider = test::find<QSlider>(app->root, "Focus");  // mid-range, so a turn shows either way
    auto* mic = test::find<QComboBox>(app->root, "mic_combo");
    ASSERT_TRUE(scroller && slider && mic);
    QScrollBar* bar = scroller->verticalScrollBar();

    const int slider_value = slider->value();
    wheel_down(slider);
    EXPECT_EQ(slider->value(), slider_value);
    EXPECT_GT(bar->value(), 0);
    // Noted so that the second notch must move the bar further, not merely leave it where the
    // first one put it.
    const int scrolled = bar->value();
    const QString device = mic->currentText();
    wheel_down(mic);
    EXPECT_EQ(mic->currentText(), device);
    EXPECT_GT(bar->value(), scrolled);

    // With the keyboard focus on it, the wheel is the control's.
    app->root->activateWindow();
    slider->setFocus();
    // Focus depends on the window being active, which the window system may grant late, so it is
    // awaited before the wheel is turned.
    ASSERT_TRUE(test::pump_until([&] { return slider->hasFocus(); }, 2000));
    const int at = bar->value();
    wheel_down(slider);
    EXPECT_NE(slider->value(), slider_value);
    // Both halves matter: the slider takes the notch, and the sidebar must not move with it.
    EXPECT_EQ(bar->value(), at);
}

TEST_F(Layout, ATileKeepsItsOwnThinFrameAndTheGridItsPadding) {
    // A tile belongs to a source whether or not it connects, so no phone is needed to measure one.
    app->_add_manual_source("127.0.0.1", 1);
    app->_rebuild_tiles();
    resize(1280, 720);
    ASSERT_EQ(app->previews->tiles().size(), 1u);
    SourceTile* tile = app->previews->tiles().begin()->second;
    // The dark frame around the picture is the tile's own 4 px.
    EXPECT_EQ(tile->video_host->geometry().topLeft(), QPoint(4, 4));
    // right() is the last column inside the picture, hence the − 1: in a tile 208 wide with a
    // picture from 4 to 203, 208 − 203 − 1 leaves 4.
    EXPECT_EQ(tile->width() - tile->video_host->geometry().right() - 1, 4);
    // The grid's 6 px lie outside the tile.
    EXPECT_GE(tile->geometry().left(), 6);
    EXPECT_GE(tile->geometry().top(), 6);
}

}  // namespace
}  // namespace qv
