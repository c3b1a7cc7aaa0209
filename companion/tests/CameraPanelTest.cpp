// The sidebar drives the Program phone: every camera and studio widget used
// as an operator uses it, and what the phone simulator received, read from
// its request log.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QtTest/QTest>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/PanelSupport.h"
#include "companion/tests/QtTestSupport.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Panel;
using test::pump_for;
using test::pump_until;
using test::read_requests;

// Operates the sidebar's real widgets and compares the result with the request log of a simulated
// phone. Tests start the simulator with the flags they need, let the window settle, and find
// widgets by object name. Where requests matter, logged() marks a place in the log just before the
// action, and only entries after that mark are examined. Replies travel back through the event
// loop, so their effects are awaited by pumping, while checks made straight after a call prove
// that the window reacted at once.
TEST_F(Panel, EveryWidgetSendsItsRequestLines) {
    start({});
    settle();
    // These helpers return an action instead of performing it, so the table can be built first and
    // each action runs after its own row's mark.
    auto click = [this](const char* name) {
        return [this, name] { QTest::mouseClick(w<QPushButton>(name), Qt::LeftButton); };
    };
    auto tick = [this](const char* name) { return [this, name] { w<QCheckBox>(name)->click(); }; };
    auto slide = [this](const char* name, int pos) {
        return [this, name, pos] { w<QSlider>(name)->setValue(pos); };
    };
    struct Row {
        const char* action;
        std::function<void()> use;
        // The exact request text, spacing included, in sending order; some actions send two
        // requests.
        std::vector<std::string> lines;
    };
    // The order of the rows matters, because each starts from the state the last one left. The
    // first WB move finds Auto on and sends awb false before the value; the second finds it off
    // and sends the value alone. Likewise, the rows that tick an Auto box again rely on an earlier
    // slider move having unticked it. The values fit a linear scale of 10000 steps: WB position
    // 2500 gives 4000 and 5000 gives 6000.
    const std::vector<Row> rows = {
        {"Zoom slider to the middle", slide("Zoom", 5000), {R"({"cmd": "set_zoom", "v": 5.5})"}},
        {"ISO slider to the middle", slide("ISO", 5000), {R"({"cmd": "set_iso", "v": 1625})"}},
        {"Shutter −", click("shutter_down"), {R"({"cmd": "shutter_down"})"}},
        {"Shutter +", click("shutter_up"), {R"({"cmd": "shutter_up"})"}},
        {"ISO Auto ticked again", tick("ISO Auto"), {R"({"cmd": "ae", "v": true})"}},
        {"WB slider with Auto on",
         slide("WB °K", 5000),
         {R"({"cmd": "awb", "v": false})", R"({"cmd": "set_wb", "v": 6000})"}},
        {"WB slider with Auto off", slide("WB °K", 2500), {R"({"cmd": "set_wb", "v": 4000})"}},
        {"WB Auto ticked again", tick("WB °K Auto"), {R"({"cmd": "awb", "v": true})", R"({"cmd": "state"})"}},
        {"Focus slider", slide("Focus", 2500), {R"({"cmd": "set_focus", "v": 0.25})"}},
        {"Focus Auto ticked again", tick("Focus Auto"), {R"({"cmd": "af", "v": true})"}},
        {"Torch", tick("Torch"), {R"({"cmd": "torch", "v": true})"}},
        {"UW", click("UW"), {R"({"cmd": "camera", "v": "UW"})"}},
        {"1×", click("1×"), {R"({"cmd": "camera", "v": "MAIN"})"}},
        {"Tele", click("Tele"), {R"({"cmd": "camera", "v": "TELE"})"}},
        {"Front", click("Front"), {R"({"cmd": "camera", "v": "FRONT"})"}},
        {"Z−", click("Z−"), {R"({"cmd": "zoom_out"})"}},
        {"Z+", click("Z+"), {R"({"cmd": "zoom_in"})"}},
        {"ISO−", click("ISO−"), {R"({"cmd": "iso_down"})"}},
        {"ISO+", click("ISO+"), {R"({"cmd": "iso_up"})"}},
        {"Sh−", click("Sh−"), {R"({"cmd": "shutter_down"})"}},
        {"Sh+", click("Sh+"), {R"({"cmd": "shutter_up"})"}},
        {"F−", click("F−"), {R"({"cmd": "focus_down"})"}},
        {"F+", click("F+"), {R"({"cmd": "focus_up"})"}},
        {"Record", click("Record"), {R"({"cmd": "record_toggle"})"}},
        {"RTMP", click("RTMP"), {R"({"cmd": "stream_toggle"})"}},
        {"Keyframe", click("Keyframe"), {R"({"cmd": "request_keyframe"})"}},
        {"Mute", click("Mute"), {R"({"cmd": "mute_toggle"})"}},
        {"LUT", click("LUT"), {R"({"cmd": "lut_cycle"})"}},
        {"Zebra", click("Zebra"), {R"({"cmd": "zebra_toggle"})"}},
        {"Peak", click("Peak"), {R"({"cmd": "peak_toggle"})"}},
        {"False", click("False"), {R"({"cmd": "false_toggle"})"}},
        {"Hist", click("Hist"), {R"({"cmd": "hist_toggle"})"}},
        {"Grid", click("Grid"), {R"({"cmd": "grid_toggle"})"}},
        {"Meter", click("Meter"), {R"({"cmd": "ameter_toggle"})"}},
        {"Clear", click("studio_clear"), {R"({"cmd": "studio_clear"})"}},
        {"Refresh", click("studio_refresh"), {R"({"cmd": "studio_banks"})"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        const std::size_t from = logged();
        row.use();
        // Compares whole lists, so a wrong order fails as well as a wrong text.
        EXPECT_EQ(lines_after(from, row.lines.size()), row.lines);
    }
    // Nothing the phone said was a refusal or a failure.
    for (const auto& l : lines) EXPECT_EQ(l.rfind("Control · ", 0), std::string::npos) << l;

    // Moving ISO unticks the Auto of both the ISO and the Shutter row, and
    // tells the phone only the value.
    ASSERT_TRUE(w<QCheckBox>("ISO Auto")->isChecked());  // ticked again in the table
    // Both boxes must start ticked, or finding them unticked after the move would prove nothing.
    ASSERT_TRUE(w<QCheckBox>("Shutter Auto")->isChecked());
    const std::size_t from = logged();
    w<QSlider>("ISO")->setValue(2500);
    EXPECT_FALSE(w<QCheckBox>("ISO Auto")->isChecked());
    EXPECT_FALSE(w<QCheckBox>("Shutter Auto")->isChecked());
    // Position 2500 is a quarter of the way. With the table's 1625 at the middle, this fits a
    // range of 50 to 3200: 50 + 0.25 × 3150 = 837.5, sent as 838.
    EXPECT_EQ(lines_after(from, 1), std::vector<std::string>{R"({"cmd": "set_iso", "v": 838})"});
}

TEST_F(Panel, ANewTextBankIsSavedCuedListedAndApplied) {
    start({});
    settle();
    QTest::mouseClick(w<QPushButton>("new_text_bank"), Qt::LeftButton);
    // The dialog is looked up straight after the click, so it must open without running an event
    // loop of its own; a blocking exec() would keep the click from returning.
    auto* dialog = test::find<QDialog>(app->root, "text_bank_dialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "New text bank");
    auto* title = test::find<QLineEdit>(dialog, "bank_title");
    // Selects the title already there so that typing replaces it instead of adding to it.
    title->selectAll();
    QTest::keyClicks(title, "Ada Lovelace");
    // The mark is also the index of the next request, which is how all[from] below is the save.
    const std::size_t from = logged();
    QTest::mouseClick(test::find<QPushButton>(dialog, "bank_save_cue"), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return saw("Saved & cued Lower third"); }, 5000));
    EXPECT_TRUE(
        pump_until([&] { return test::find<QDialog>(app->root, "text_bank_dialog") == nullptr; }, 2000));

    // What the phone got: the record as JSON text, and cue true.
    const auto all = read_requests(log_path);
    ASSERT_GT(all.size(), from);
    const auto request = nlohmann::json::parse(all[from].line);
    EXPECT_EQ(request["cmd"], "studio_save_bank");
    EXPECT_EQ(request["cue"], true);
    const auto record = nlohmann::ordered_json::parse(request["bank"].get<std::string>());
    // Only the title was typed, so the name and the subtitle are the dialog's own defaults.
    EXPECT_EQ(record["name"], "Lower third");
    EXPECT_EQ(record["source"]["text"], "Ada Lovelace");
    EXPECT_EQ(record["source"]["subtitle"], "Title / role");
    // A version 4 UUID in lower case: the third group starts with 4 and the fourth with 8, 9, a or
    // b.
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(record["id"].get<std::string>(), v4));
    EXPECT_TRUE(std::regex_match(record["source"]["id"].get<std::string>(), v4));
    EXPECT_NE(record["id"], record["source"]["id"]);

    // Listed from the phone, chosen, and applied by its id.
    auto* banks = w<QComboBox>("bank_combo");
    // Looks for a bank list request after the save that already has its reply logged. The entry in
    // the combo box alone would not show that the phone had listed it.
    auto listed_after_save = [&] {
        const auto all = read_requests(log_path);
        for (std::size_t i = from + 1; i < all.size(); ++i) {
            if (all[i].cmd == "studio_banks" && all[i].reply.is_object()) return true;
        }
        return false;
    };
    ASSERT_TRUE(
        pump_until([&] { return banks->findText("TEXT: Lower third") >= 0 && listed_after_save(); }, 5000));
    // The simulator may log its reply before the window has handled it, so the window gets a
    // moment to catch up.
    pump_for(200);
    EXPECT_EQ(app->bank_var.get(), "TEXT: Lower third");
    const std::size_t before_apply = logged();
    QTest::mouseClick(w<QPushButton>("apply_bank"), Qt::LeftButton);
    // The id must be the one from the saved record, which ties the chosen label back to that bank.
    EXPECT_EQ(lines_after(before_apply, 1),
              std::vector<std::string>{R"({"cmd": "studio_bank", "id": ")" + record["id"].get<std::string>() +
                                       R"("})"});
}

TEST_F(Panel, TheBankListKeepsWhatIsTypedAndAnOpenDropDownAcrossARefresh) {
    start({});
    settle();
    auto* banks = w<QComboBox>("bank_combo");
    // Typing in the list: a refresh with the same entries changes nothing,
    // new entries keep the text, the cursor and the selection.
    banks->lineEdit()->setFocus();
    QTest::keyClicks(banks->lineEdit(), "TEXT: Lo");
    // The cursor sits inside the text on purpose: putting the text back with setText() would move
    // it to the end, position 8.
    banks->lineEdit()->setCursorPosition(3);
    app->studio.bank_labels.set({"", "TEXT: Lower third"});
    EXPECT_EQ(banks->currentText(), "TEXT: Lo");
    EXPECT_EQ(banks->lineEdit()->cursorPosition(), 3);
    // With the drop-down open, new entries wait until it closes.
    banks->showPopup();
    ASSERT_TRUE(pump_until([&] { return banks->view()->isVisible(); }, 2000));
    app->studio.bank_labels.set({"TEXT: A", "TEXT: B", "TEXT: C"});
    EXPECT_TRUE(banks->view()->isVisible());
    // Still the two entries set before the drop-down opened, although three are now waiting.
    EXPECT_EQ(banks->count(), 2);
    banks->hidePopup();
    // Read without pumping, so the waiting entries must be put in by the time hidePopup() returns.
    EXPECT_EQ(banks->count(), 3);
    EXPECT_EQ(banks->currentText(), "TEXT: Lo");
}

TEST_F(Panel, AutoWhiteBalanceIsReadBackFromThePhone) {
    start({"--awb-unsupported"});
    settle();
    auto* box = w<QCheckBox>("WB °K Auto");
    box->click();  // off
    pump_for(200);
    box->click();  // on again, which this phone does not keep
    // The box shows the operator's choice at once. Ticking it sends awb and then asks for state,
    // and it is the phone's answer that unticks it.
    EXPECT_TRUE(box->isChecked());
    ASSERT_TRUE(pump_until([&] { return !box->isChecked(); }, 5000));
    // The variable behind the box has to follow as well, or the two would disagree.
    EXPECT_FALSE(app->awb.get());
}

TEST_F(Panel, NothingOnProgramMeansNothingSent) {
    start({});
    settle();
    // Clears Program only, so the silence checked below comes from having no target for the
    // requests.
    app->_set_pgm({});
    const std::size_t from = logged();
    QTest::mouseClick(w<QPushButton>("Z+"), Qt::LeftButton);
    w<QSlider>("Zoom")->setValue(9000);
    EXPECT_EQ(app->status_var.get(), "Send a source To Program first");
    // Allows 500 ms for a request to turn up, since one sent by mistake would not be in the log
    // immediately.
    EXPECT_TRUE(lines_after(from, 1, 500).empty());
}

TEST_F(Panel, ARefusalShowsThePhonesReason) {
    start({"--refuse", "torch"});
    settle();
    w<QCheckBox>("Torch")->click();
    ASSERT_TRUE(pump_until([&] { return saw("Control · torch: refused by the phone"); }, 5000));
}

TEST_F(Panel, ASliderDragEndsAtTheSlidersValueWithoutABacklog) {
    // Replies take 50 ms while the slider moves about every 2 ms. Sending all 100 positions one
    // after another would need some 5 s, so a backlog would show.
    start({"--reply-delay-ms", "50"});
    settle();
    auto* zoom = w<QSlider>("Zoom");
    const std::size_t from = logged();
    for (int i = 1; i <= 100; ++i) {
        // Each position differs from the one before, so every step is a real change of value; the
        // last is 9700.
        zoom->setValue(i * 97);
        pump_for(2);
    }
    // The phone ends at the value the slider stopped on.
    auto last_zoom = [&] {
        std::string line;
        for (const auto& r : read_requests(log_path)) {
            if (r.cmd == "set_zoom") line = r.line;
        }
        return line;
    };
    const double wanted = app->zoom.get();
    ASSERT_TRUE(pump_until(
        [&] {
            // Parsing without exceptions turns an empty or broken line into a value that is no
            // object, so the wait simply goes on.
            const auto j = nlohmann::json::parse(last_zoom(), nullptr, false);
            return j.is_object() && j["v"].is_number() && j["v"].get<double>() == wanted;
        },
        10000));
    std::size_t sent = 0;
    const auto all = read_requests(log_path);
    // Adds 1 for each matching request, counting from the mark so that earlier traffic stays out.
    for (std::size_t i = from; i < all.size(); ++i) sent += all[i].cmd == "set_zoom";
    std::printf("slider dragged through 100 positions: %zu set_zoom requests reached the phone\n", sent);
    // Fewer requests than positions means that intermediate values were skipped; the wait above
    // has already shown that the final one was not.
    EXPECT_LT(sent, 100u);
}

}  // namespace
}  // namespace qv
