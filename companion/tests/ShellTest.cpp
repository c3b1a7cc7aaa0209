// The application shell in process: construction, posting from other
// threads, the tray and shutdown.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <atomic>
#include <thread>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/Palette.h"
#include "companion/previews/PreviewPane.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/HeldAudioBackend.h"
#include "companion/tests/QtTestSupport.h"

namespace qv {
namespace {

using test::FakeTray;
using test::pump_for;
using test::pump_until;

// Each test calls make() itself, since the tray has to be chosen before the app is built. The test
// keeps its own references to the fake tray and the audio backend, so both can still be inspected
// or driven once the window is gone. The window is held in a QPointer, which turns null when Qt
// deletes the widget; the closing tests wait for that.
struct Shell : ::testing::Test {
    // May be called again in one test after app.reset(): every call makes a new FakeTray and a new
    // app, while the audio backend stays the same one.
    void make(bool tray_available = false) {
        test::qapp();
        tray = std::make_shared<FakeTray>(tray_available);
        AppPlatform platform;
        platform.tray = tray;
        // The audio line keeps its own texts until the app closes.
        platform.audio = audio;
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, false, true, platform);
        window = app->root;
        // Runs the event loop for a moment so that work queued during construction is done before
        // a test reads any text or size.
        pump_for(50);
    }
    // gtest runs this after a failed ASSERT too, and after a test that has already reset the app,
    // where the second reset does nothing. The audio backend is released before the app is
    // destroyed, and the last pump lets events left in the queue run out.
    void TearDown() override {
        audio->release();
        app.reset();
        pump_for(10);
    }
    std::shared_ptr<test::HeldAudioBackend> audio = std::make_shared<test::HeldAudioBackend>();
    std::shared_ptr<FakeTray> tray;
    std::unique_ptr<CompanionApp> app;
    QPointer<MainWindow> window;
};

// Texts of the leaf widgets under `layout`, in layout order.
void collect_texts(QLayout* layout, QStringList& out) {
    // Walks the items by index and goes down into nested layouts and plain container widgets, so
    // the result is one flat list. A widget of a known kind gives its text and is not entered,
    // even if it has a layout of its own. Other widgets without a layout add nothing, so a row may
    // show only its caption.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->layout()) {
            collect_texts(item->layout(), out);
            continue;
        }
        // Spacers have neither a layout nor a widget and are passed over.
        QWidget* w = item->widget();
        if (!w) continue;
        // The "\x01" holds the place of "&&" while single "&" are removed: "&Save && go" becomes
        // "Save \x01 go" and then "Save & go". Removing "&" first would lose the one that is
        // drawn.
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            // As drawn: a lone "&" marks a mnemonic and is not shown, "&&" shows one.
            out << QString(b->text()).replace("&&", "\x01").remove('&').replace("\x01", "&");
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            out << c->text();
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            out << l->text();
        } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
            // The brackets keep a list visible in the result even when nothing is chosen: an empty
            // one reads "[list:]".
            out << "[list:" + cb->currentText() + "]";
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // Value and placeholder are both given, split by "|", so a field without a placeholder
            // ends in "|]", as in "[field:8787|]".
            out << "[field:" + e->text() + "|" + e->placeholderText() + "]";
        } else if (w->layout()) {
            collect_texts(w->layout(), out);
        }
    }
}

TEST_F(Shell, ConstructionGivesTheWindowAndItsInitialValues) {
    make();
    EXPECT_EQ(window->windowTitle(), "Quillmarsh Vorodivor");
    EXPECT_EQ(window->size(), QSize(1280, 720));
    EXPECT_EQ(window->minimumSize(), QSize(1024, 640));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor("#0e1014"));

    // Host and port come from the constructor arguments in make(); the port is held as text, as
    // its entry field needs it.
    EXPECT_EQ(app->host_var.get(), "127.0.0.1");
    EXPECT_EQ(app->port_var.get(), "8787");
    // Discovery, started last among the components, writes the status line.
    EXPECT_EQ(app->status_var.get(), "Listening for phones…");
    EXPECT_EQ(app->audio_status_var.get(), "Audio idle");
    EXPECT_EQ(app->pgm_var.get(), "PGM · none");
    EXPECT_EQ(app->mic_device_var.get(), "Auto (virtual cable)");
    EXPECT_DOUBLE_EQ(app->zoom.get(), 1.0);
    EXPECT_EQ(app->iso.get(), 100);
    EXPECT_EQ(app->wb.get(), 5600);
    EXPECT_DOUBLE_EQ(app->focus.get(), 0.5);
    EXPECT_EQ(app->shutter_label.get(), "1/60");
    EXPECT_FALSE(app->torch.get());
    EXPECT_TRUE(app->ae.get() && app->awb.get() && app->af.get());
    EXPECT_TRUE(app->pgm_key->empty() && app->selected_key.empty());
    EXPECT_EQ(app->previews->tile_columns(), 3);
    EXPECT_EQ(app->previews->pgm_size(), std::make_pair(640, 360));
    EXPECT_EQ(app->previews->tile_size(), std::make_pair(200, 112));
    EXPECT_FALSE(app->_closing.load());

    // Read through the layout, so this checks the order in the bar as well as the wording.
    QStringList top;
    collect_texts(test::find(app->root, "topbar")->layout(), top);
    EXPECT_EQ(top,
              (QStringList{"QUILLMARSH", "COMPANION", "PGM · none", "Listening for phones…", "Hotkeys"}));
}

// Compares the whole list at once, so a row that is missing, added, renamed or moved fails the
// test. A deliberate change to the sidebar has to be made in this list too.
TEST_F(Shell, SidebarRowsAndTextsInOrder) {
    make();
    QStringList texts;
    collect_texts(test::find(app->root, "sidebar_content")->layout(), texts);
    // One line per sidebar row, as the operator reads them.
    // clang-format off
    const QStringList expected = {
        "CAMERA CONTROL", "Applies to ON AIR source only",
        "Zoom",
        "ISO", "Auto",
        "Shutter", "Auto", "1/60", "−", "+",
        "WB °K", "Auto",
        "Focus", "Auto",
        "Torch",
        "LENS", "UW", "1×", "Tele", "Front",
        "NUDGE", "Z−", "Z+", "ISO−", "ISO+", "Sh−", "Sh+", "F−", "F+",
        "ACTIONS", "Record", "RTMP", "Keyframe", "Mute", "LUT",
        "HUD", "Zebra", "Peak", "False", "Hist", "Grid", "Meter",
        "STUDIO / OVERLAYS", "Clear", "Refresh", "+ Text bank",
        "[list:]",
        "Apply bank",
        "Text banks can be added here. Image / video / music banks are created on the phone.",
        "AUDIO", "Audio idle",
        "[list:Auto (virtual cable)]",
        "Refresh", "Apply mic",
        "MANUAL / USB", "[field:127.0.0.1|Phone IP]", "[field:8787|]", "USB",
        "Add & go on-air",
        "Wi\u2011Fi: same network \u00b7 USB: Debugging OR USB tethering, tap USB\n"
        "Phone: Experimental \u2192 Serve to Vorodivor (keep app open)\n"
        "Apps: Quillmarsh Camera \u00b7 CABLE Output\n"
        "Double-click source \u2192 Program \u00b7 Right-click \u2192 Disconnect",
    };
    // clang-format on
    EXPECT_EQ(texts, expected);
}

TEST_F(Shell, PostsRunOnTheUiThreadInPostingOrder) {
    make();
    std::vector<int> seen;
    // The test's own thread is the UI thread here: it built the app, and it runs the event loop
    // inside pump_until.
    const auto ui_thread = std::this_thread::get_id();
    // Neither this flag nor the vector has a lock. That holds only because the posted steps run on
    // the UI thread and not on the thread that posts them.
    bool all_on_ui = true;
    std::thread t([&] {
        app->set_status("first");
        for (int i = 0; i < 50; ++i) {
            // The number is captured by value, as the loop has moved on by the time the step runs.
            // The rest is captured by reference, so the steps must have run before this test
            // returns.
            app->_safe_after([&, i] {
                all_on_ui &= std::this_thread::get_id() == ui_thread;
                seen.push_back(i);
            });
        }
        app->set_audio_status("Audio → somewhere");
        // Posted after everything else and used as the end mark: with posts run in order, seeing
        // "last" means that the fifty steps and the audio text have been handled.
        app->set_status("last");
    });
    // Nothing pumps events during the join, so posting must not wait for the UI thread; if it did,
    // this would hang.
    t.join();
    ASSERT_TRUE(pump_until([&] { return app->status_var.get() == "last"; }));
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(all_on_ui);
    EXPECT_EQ(app->audio_status_var.get(), "Audio → somewhere");
    // The audio line shows the microphone's state in its colour.
    auto* audio_line = test::find<QLabel>(app->root, "audio_status");
    EXPECT_TRUE(audio_line->styleSheet().contains(QLatin1String(ACCENT)))
        << audio_line->styleSheet().toStdString();
    // Called on the UI thread this time. The same label must now change from the accent colour to
    // the danger colour along with its text.
    app->set_audio_status("Audio: install PortAudio (not found)");
    ASSERT_TRUE(pump_until([&] { return app->audio_status_var.get() != "Audio → somewhere"; }));
    EXPECT_TRUE(audio_line->styleSheet().contains(QLatin1String(DANGER)))
        << audio_line->styleSheet().toStdString();
}

// Covers three ways a late text could get through: a post already in the queue, a status call made
// after the flag is up, and a bare step through _safe_after. The window's end is awaited before
// the texts are checked, and they must still be those from construction.
TEST_F(Shell, StatusPostedAfterClosingBeganIsNeverShown) {
    make();
    // Posted before the close and still queued when it runs: discarded.
    std::thread([&] { app->set_status("queued before close"); }).join();
    // Posted once the flag is up, while the rest of shutdown is under way.
    std::atomic<bool> posted{false};
    // Spins until on_close raises the flag, so its posts cannot come too early. The thread has to
    // be started before on_close is called below, which runs on the test's own thread.
    std::thread late([&] {
        while (!app->_closing.load()) std::this_thread::yield();
        app->set_status("posted while closing");
        app->set_audio_status("posted while closing");
        app->_safe_after([&] { app->status_var.set("step while closing"); });
        posted = true;
    });
    audio->release();
    app->on_close();
    // Joined without pumping, so a post made during closing has to return at once and not wait for
    // the UI thread.
    late.join();
    ASSERT_TRUE(posted.load());
    ASSERT_TRUE(pump_until([&] { return window.isNull(); }));
    // A text that is wrongly let through would need the event loop to appear; this gives it the
    // time to do so before the check.
    pump_for(50);
    EXPECT_EQ(app->status_var.get(), "Listening for phones…");
    EXPECT_EQ(app->audio_status_var.get(), "Audio idle");
}

TEST_F(Shell, TrayIconIsATealRingWithShowAndQuit) {
    make(true);
    ASSERT_TRUE(tray->shown);
    EXPECT_TRUE(app->has_tray());
    EXPECT_EQ(tray->id, "Quillmarsh");
    EXPECT_EQ(tray->tooltip, "Quillmarsh Vorodivor");
    const QImage& img = tray->icon;
    ASSERT_EQ(img.size(), QSize(64, 64));
    // The samples are read against the centre at (32, 32). Both ring points lie 18 px from it, one
    // straight up and one to the right, while (12, 12) is about 28 px away on the diagonal.
    const QColor bg(14, 16, 20), accent(47, 158, 143);
    EXPECT_EQ(img.pixelColor(0, 0), bg);
    EXPECT_EQ(img.pixelColor(63, 63), bg);
    EXPECT_EQ(img.pixelColor(32, 32), bg);      // hole
    EXPECT_EQ(img.pixelColor(32, 14), accent);  // ring, above the hole
    EXPECT_EQ(img.pixelColor(50, 32), accent);  // ring, right of the hole
    EXPECT_EQ(img.pixelColor(12, 12), bg);      // outside the ring's circle
}

TEST_F(Shell, MinimisingWithATrayWithdrawsTheWindowAndShowBringsItBack) {
    make(true);
    window->showMinimized();
    // Withdrawn means hidden altogether, not just minimised, so the way back has to undo both
    // states.
    ASSERT_TRUE(pump_until([&] { return window->isHidden(); }));
    std::thread([&] { tray->click_show(); }).join();  // the tray's own thread
    ASSERT_TRUE(pump_until([&] { return window->isVisible() && !window->isMinimized(); }));
}

TEST_F(Shell, WithoutATrayMinimisingLeavesTheWindowAlone) {
    make(false);
    EXPECT_FALSE(tray->shown);
    EXPECT_FALSE(app->has_tray());
    window->showMinimized();
    // Nothing is expected to happen, so there is no condition to wait for: the window gets a fixed
    // 100 ms in which it could wrongly hide.
    pump_for(100);
    EXPECT_FALSE(window->isHidden());
}

TEST_F(Shell, QuitFromTheTrayIsTheSameAsClosingTheWindow) {
    // Each pass builds a fresh app and ends it in one of the two ways; the same checks follow, so
    // the two paths cannot drift apart unnoticed.
    for (bool via_tray : {true, false}) {
        SCOPED_TRACE(via_tray ? "tray Quit" : "window close");
        make(true);
        if (via_tray) {
            std::thread([&] { tray->click_quit(); }).join();
        } else {
            window->close();
        }
        ASSERT_TRUE(pump_until([&] { return window.isNull(); }));
        EXPECT_TRUE(app->_closing.load());
        EXPECT_TRUE(tray->hidden);
        // The tray's entries arriving after the window is gone do nothing.
        std::thread([&] {
            // The test still owns the tray, and the app object lives until the reset below; only
            // the window has been deleted. Both entries must therefore cope with an app that has
            // no window.
            tray->click_show();
            tray->click_quit();
        }).join();
        pump_for(50);
        app.reset();
    }
}

}  // namespace
}  // namespace qv
