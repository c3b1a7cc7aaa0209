// Hotkeys in the window: key presses as the operator makes them (through
// the window, as the system delivers them), pad events as the poller posts
// them, the editor used through its buttons, and what the Program phone
// simulator received.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/hotkeys/HotkeyEditor.h"
#include "companion/hotkeys/QtKeyNames.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/QtTestSupport.h"

namespace qv {
namespace {

using test::pump_for;
using test::pump_until;
using test::SimPhone;

// Checks both halves of a key's stored form from the same Qt event data. Shift changes the name as
// well as the modifier list: R with Control gives "r" and {"Control"}, R with Control and Shift
// gives "R" and {"Control", "Shift"}.
TEST(QtKeyNames, KeysAsTheBindingsNameThem) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        std::string name;
        // Compared as a whole vector, so the order counts: Control comes before Shift and before
        // Alt.
        std::vector<std::string> modifiers;
    };
    const std::vector<Case> cases = {
        {Qt::Key_R, Qt::ControlModifier, "r", {"Control"}},
        {Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, "R", {"Control", "Shift"}},
        {Qt::Key_F2, Qt::NoModifier, "F2", {}},
        {Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier, "Right", {"Control", "Alt"}},
        {Qt::Key_5, Qt::KeypadModifier, "KP_5", {}},  // the keypad flag is no modifier
        {Qt::Key_Enter, Qt::KeypadModifier, "KP_Enter", {}},
        {Qt::Key_Control, Qt::ControlModifier, "Control_L", {"Control"}},
        {Qt::Key_Space, Qt::NoModifier, "space", {}},
        {Qt::Key_Exclam, Qt::ShiftModifier, "exclam", {"Shift"}},
        {Qt::Key_PageUp, Qt::NoModifier, "Prior", {}},
    };
    for (const Case& c : cases) {
        // Names the failing row in the output, since all rows share the same two expectations.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keysym_of(c.key, c.mods), c.name);
        EXPECT_EQ(modifier_names_of(c.mods), c.modifiers);
    }
    // A key without a name yields no value rather than an empty string.
    EXPECT_EQ(keysym_of(Qt::Key_unknown, Qt::NoModifier), std::nullopt);
}

// SetUp prepares just the home directory and the log path. Each test calls start() itself, so it
// can choose the number of phones or put a bindings file in place before the app is constructed.
struct Hotkeys : ::testing::Test {
    void SetUp() override {
        test::qapp();
        home = test::temp_dir("qv-hotkeys-home");
        log_path = home + "/requests.log";
    }
    // Starts the simulators first, then the app, and adds them as manual sources without
    // connecting them. A failed ASSERT here returns from start() and not from the calling test.
    void start(int phones = 1) {
        for (int i = 0; i < phones; ++i) {
            // Each phone gets its own loopback host (last part 41, 42, 43) because sources are
            // told apart by key. All of them write to one log, so commands() can't tell which
            // phone got a command.
            sims.push_back(std::make_unique<SimPhone>("127.0.0." + std::to_string(41 + i),
                                                      "Hot " + std::to_string(i),
                                                      std::vector<std::string>{"--log", log_path}));
            ASSERT_TRUE(sims.back()->ready());
        }
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        platform.home = home;
        platform.poll_interval_ms = 0;
        // The factory returns a null pointer, so no real pad takes part. Pad events in these tests
        // come from direct _on_pad_event calls.
        platform.gamepad_input = [] { return std::unique_ptr<GamepadInput>(); };
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, false, true, platform);
        // Collects the status texts from here on, so a test can look for a message even after a
        // later one has replaced it.
        app->status_var.subscribe([this](const std::string& s) { lines.push_back(s); });
        // Keeps the order of sims, so keys[i] is the source key of sims[i].
        for (auto& s : sims) keys.push_back(app->_add_manual_source(s->host(), s->port()));
        app->_rebuild_tiles();
        // A widget has the keyboard focus only while its window is active, so the window is
        // activated and the events are pumped before a test moves the focus.
        app->root->activateWindow();
        QApplication::setActiveWindow(app->root);
        pump_for(50);
    }
    void TearDown() override {
        // The app is null if a test failed before start() built it, or if the test has already
        // closed and reset it.
        if (app && app->root) app->on_close();
        pump_for(20);
        // The status subscriber writes to lines, which is declared after app and would be
        // destroyed before it. Resetting the app here ends it while that vector still exists.
        app.reset();
    }
    // The Program phone (and the others) logged these commands, in order.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);) {
            // With exceptions off, a line that a simulator has written only in part parses to a
            // discarded value. That is no object, so the line is skipped and a later call reads it
            // whole.
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j["cmd"].is_string()) out.push_back(j["cmd"].get<std::string>());
        }
        return out;
    }
    // Searches the whole log since the start of the test. Once a command has been logged this
    // stays true, so a check that something was not sent must come before the step that sends it.
    bool sent(const std::string& cmd) const {
        const auto c = commands();
        return std::find(c.begin(), c.end(), cmd) != c.end();
    }
    // Puts the first phone on Program and waits until a command has reached the log. After that, a
    // missing command means the hotkey did not fire, not that the connection was still being made.
    void on_air() {
        app->_cut_key(keys[0]);
        ASSERT_TRUE(pump_until([&] { return app->sources.find(keys[0])->control->is_connected(); }, 10000));
        ASSERT_TRUE(pump_until([&] { return sent("request_keyframe"); }, 5000));
    }
    // A key press delivered to a window, as the system delivers it.
    static void press(QWidget* window, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The event goes to the QWindow, so Qt picks the receiver by focus. Given the widget
        // itself, QTest would deliver the key to it whatever had the focus. The window must have
        // been shown, or it has no handle.
        QTest::keyClick(window->windowHandle(), static_cast<Qt::Key>(key), mods);
    }
    // A missing file reads as an empty string, which the tests use as proof that nothing was
    // saved.
    std::string file_text() const {
        std::ifstream in(home + "/.quillmarsh/companion_hotkeys.json");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Returns whatever editor the controller holds after the click, which may be null, so callers
    // check it before use.
    HotkeyEditor* open_editor() {
        QTest::mouseClick(test::find<QPushButton>(app->root, "hotkeys_button"), Qt::LeftButton);
        return app->hotkey_controller->editor();
    }
    // The row labels of the editor, "action = input".
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        auto* editor = app->hotkey_controller->editor();
        if (!editor) return out;
        for (QFrame* row : editor->findChildren<QFrame*>("hotkey_row")) {
            if (row->isHidden()) continue;  // an old row on its way out
            out.push_back(row->findChild<QLabel*>("hotkey_action")->text().toStdString() + " = " +
                          row->findChild<QLabel*>("hotkey_input")->text().toStdString());
        }
        return out;
    }
    // Counts the same unhidden rows in the same order as rows(), so row_button(2, ...) belongs to
    // rows()[2]. The editor must be open and the index below rows().size().
    QPushButton* row_button(int row, const char* name) {
        QList<QFrame*> shown;
        for (QFrame* f : app->hotkey_controller->editor()->findChildren<QFrame*>("hotkey_row")) {
            if (!f->isHidden()) shown << f;
        }
        return shown.at(row)->findChild<QPushButton*>(name);
    }

    std::string home, log_path;
    std::vector<std::unique_ptr<SimPhone>> sims;
    std::unique_ptr<CompanionApp> app;
    std::vector<std::string> keys;
    std::vector<std::string> lines;
};

TEST_F(Hotkeys, ControlRRecordsUnlessATextEntryHasTheFocus) {
    start();
    on_air();
    auto* host = test::find<QLineEdit>(app->root, "host_field");
    host->setFocus();
    ASSERT_TRUE(pump_until([&] { return host->hasFocus(); }, 2000));
    press(app->root, Qt::Key_R, Qt::ControlModifier);
    // An absence can't be waited for, so the command gets 300 ms to show up before the log is
    // checked.
    pump_for(300);
    EXPECT_FALSE(sent("record_toggle"));

    // Takes the focus out of the text entry. The same key press now records, which shows that the
    // focus alone made the difference.
    test::find<QWidget>(app->root, "sidebar_content")->setFocus();
    press(app->root, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(pump_until([&] { return sent("record_toggle"); }, 5000));
    // The file is only read: nothing was written without an edit.
    EXPECT_TRUE(file_text().empty());
}

TEST_F(Hotkeys, WithNothingOnProgramAPhoneHotkeySaysSoAndSendsNothing) {
    start();
    // Connected but not cut to Program, so the refusal below is due to the empty Program and not
    // to a missing connection.
    app->_connect_key(keys[0]);
    ASSERT_TRUE(pump_until([&] { return app->sources.find(keys[0])->control->is_connected(); }, 10000));
    test::find<QWidget>(app->root, "sidebar_content")->setFocus();
    press(app->root, Qt::Key_R, Qt::ControlModifier);
    // Checked without pumping: the message must be there by the time the key press returns.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Hotkey needs a Program phone"), lines.end());
    pump_for(300);
    EXPECT_FALSE(sent("record_toggle"));
}

TEST_F(Hotkeys, ProgramHotkeysWrapThroughThreeConnectedPhones) {
    start(3);
    for (const auto& k : keys) app->_connect_key(k);
    ASSERT_TRUE(pump_until(
        [&] {
            for (const auto& k : keys) {
                if (!app->sources.find(k)->connected) return false;
            }
            return true;
        },
        10000));
    test::find<QWidget>(app->root, "sidebar_content")->setFocus();
    // The defaults: Control+Right is "pgm_next", Control+Left "pgm_prev".
    std::vector<std::string> seen;
    // With nothing on Program the first press takes keys[0]. The next two go to keys[1] and
    // keys[2], and the fourth wraps to keys[0].
    for (int i = 0; i < 4; ++i) {
        press(app->root, Qt::Key_Right, Qt::ControlModifier);
        seen.push_back(app->pgm_key->get());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{keys[0], keys[1], keys[2], keys[0]}));
    // Program is on keys[0], the first phone, so one step back wraps to the last, keys[2].
    press(app->root, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(app->pgm_key->get(), keys[2]);
}

TEST_F(Hotkeys, TheEditorBindsKeysAndPadsAndSavesEachChange) {
    start();
    on_air();
    HotkeyEditor* editor = open_editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->windowTitle(), "Vorodivor Hotkeys");
    EXPECT_EQ(open_editor(), editor);  // a second press raises the same one
    EXPECT_EQ(rows(), (std::vector<std::string>{"Record toggle = Control+r", "RTMP Go Live = Control+l",
                                                "Next Program phone = Control+Right",
                                                "Previous Program phone = Control+Left"}));

    // Bind, then F2 in the editor: bound and saved, not dispatched.
    QTest::mouseClick(row_button(0, "hotkey_bind"), Qt::LeftButton);
    EXPECT_EQ(rows()[0], "Record toggle = Press key / pad…");
    press(editor, Qt::Key_F2);
    EXPECT_EQ(rows()[0], "Record toggle = F2");
    // Read straight after the key press, so the save is part of binding and waits for no later
    // event or for the editor to close.
    EXPECT_NE(file_text().find("\"keysym\": \"F2\""), std::string::npos);
    // F2 is now bound to the record action. If the captured press were dispatched as well,
    // record_toggle would reach the log in this time.
    pump_for(300);
    EXPECT_FALSE(sent("record_toggle"));

    // A lone Control is passed over, so Control+R can be bound.
    QTest::mouseClick(row_button(1, "hotkey_bind"), Qt::LeftButton);
    press(editor, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(rows()[1], "RTMP Go Live = Press key / pad…");
    press(editor, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(rows()[1], "RTMP Go Live = Control+r");

    // A pad button binds as "Pad button {n}"; a second capture still gets
    // pad events.
    QTest::mouseClick(row_button(2, "hotkey_bind"), Qt::LeftButton);
    app->_on_pad_event(PadEvent::button_press(3));
    EXPECT_EQ(rows()[2], "Next Program phone = Pad button 3");
    QTest::mouseClick(row_button(3, "hotkey_bind"), Qt::LeftButton);
    app->_on_pad_event(PadEvent::axis_push(1, -1));
    // The direction is part of the binding's text: a push of -1 on axis 1 shows a minus sign after
    // the axis number.
    EXPECT_EQ(rows()[3], "Previous Program phone = Pad axis 1−");

    // "+ Add hotkey" adds a Record toggle without a key; "Del" removes it
    // from the file again.
    QTest::mouseClick(test::find<QPushButton>(editor, "hotkey_add"), Qt::LeftButton);
    ASSERT_EQ(rows().size(), 5u);
    EXPECT_EQ(rows()[4], "Record toggle = —");
    // A binding without a key is saved too, so the file holds 4 + 1 = 5 entries.
    EXPECT_EQ(nlohmann::json::parse(file_text())["bindings"].size(), 5u);
    QTest::mouseClick(row_button(4, "hotkey_del"), Qt::LeftButton);
    EXPECT_EQ(rows().size(), 4u);
    EXPECT_EQ(nlohmann::json::parse(file_text())["bindings"].size(), 4u);

    // The new bindings work: F2 and the pad button.
    editor->close();
    pump_for(50);
    test::find<QWidget>(app->root, "sidebar_content")->setFocus();
    press(app->root, Qt::Key_F2);
    ASSERT_TRUE(pump_until([&] { return sent("record_toggle"); }, 5000));
}

TEST_F(Hotkeys, ClosingTheEditorWithACapturePendingChangesNothing) {
    start();
    HotkeyEditor* editor = open_editor();
    ASSERT_TRUE(editor);
    QTest::mouseClick(row_button(0, "hotkey_bind"), Qt::LeftButton);
    // While the capture waits, a key in the main window neither fires nor
    // is taken by the capture.
    test::find<QWidget>(app->root, "sidebar_content")->setFocus();
    press(app->root, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_TRUE(app->pgm_key->empty());
    editor->close();
    // The controller lets go of the editor only once events have run, so this has to be pumped
    // for.
    ASSERT_TRUE(pump_until([&] { return app->hotkey_controller->editor() == nullptr; }, 2000));
    EXPECT_FALSE(app->hotkey_controller->capture_id());
    app->_on_pad_event(PadEvent::button_press(7));  // no capture left to take it
    // The capture was started on row 0, so this is the binding that a late key or pad event would
    // have changed.
    EXPECT_EQ(app->hotkeys->bindings[0].keysym, "r");
    EXPECT_EQ(app->hotkeys->bindings[0].kind, "key");
    EXPECT_TRUE(file_text().empty());
}

TEST_F(Hotkeys, ABindingFromTheFileWorksAndADamagedFileIsKept) {
    std::filesystem::create_directories(home + "/.quillmarsh");
    {
        // The temporary stream closes at the end of the statement, so the whole text is on disk
        // before start() constructs the app that reads it.
        std::ofstream(home + "/.quillmarsh/companion_hotkeys.json")
            << R"({"bindings": [{"id": "a", "action": "zebra_toggle", "keysym": "z", "mods": ["Alt"]}]})";
    }
    start();
    on_air();
    test::find<QWidget>(app->root, "sidebar_content")->setFocus();
    press(app->root, Qt::Key_Z, Qt::AltModifier);
    ASSERT_TRUE(pump_until([&] { return sent("zebra_toggle"); }, 5000));
    // The first app is closed and destroyed before the file is replaced and a second app opens the
    // same home.
    app->on_close();
    app.reset();

    { std::ofstream(home + "/.quillmarsh/companion_hotkeys.json") << "{\"bindings\": ["; }
    // Built by hand because start() would launch more simulators on hosts where the first ones are
    // still running.
    AppPlatform platform;
    platform.tray = std::make_shared<test::FakeTray>(false);
    platform.home = home;
    platform.gamepad_input = [] { return std::unique_ptr<GamepadInput>(); };
    app = std::make_unique<CompanionApp>("127.0.0.1", 8787, false, true, platform);
    // The earlier file held one binding, so four shows that the list came from the defaults and
    // not from the previous contents.
    EXPECT_EQ(app->hotkeys->bindings.size(), 4u);  // the defaults
    EXPECT_TRUE(std::filesystem::exists(home + "/.quillmarsh/companion_hotkeys.json.bad"));
    EXPECT_EQ(file_text(), "{\"bindings\": [");  // not overwritten
}

}  // namespace
}  // namespace qv
