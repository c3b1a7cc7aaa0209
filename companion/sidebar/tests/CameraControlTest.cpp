// The camera section's rules without a window or a phone: the shutter
// readout, the loading of a phone's state into the controls, and what each
// handler sends.
#include <gtest/gtest.h>

#include "companion/sidebar/CameraControl.h"
#include "companion/sidebar/tests/FakeProgram.h"

namespace qv {
namespace {

using json = nlohmann::json;
using test::FakeProgram;

// A text angle wins over the exposure, and an empty one counts as missing. Otherwise the exposure
// in nanoseconds becomes a speed: 1000000000 / 16666667 is about 60, shown as "1/60". A missing,
// zero, negative or unreadable exposure gives the dash.
TEST(FormatShutter, AngleFirstThenTheExposureAsASpeed) {
    struct Case {
        json state;
        std::string shown;
    };
    // Only the "ANGLE_" form gains a degree sign; "172.8" is shown as it came. The true case
    // guards against a boolean being read as the number 1, which would otherwise give a speed.
    const std::vector<Case> cases = {
        {{{"shutter_angle", "ANGLE_180"}}, "180°"},
        {{{"shutter_angle", "172.8"}}, "172.8"},
        {{{"shutter_angle", "ANGLE_180"}, {"exposure_ns", 16666667}}, "180°"},
        {{{"exposure_ns", 16666667}}, "1/60"},
        {{{"exposure_ns", 33333333}}, "1/30"},
        {{{"exposure_ns", 400000000}}, "1/2"},  // 2.5 goes to the even 2
        {{{"exposure_ns", 2000000000}}, "1/1"},
        {{{"exposure_ns", 5000000000LL}}, "1/1"},  // 0.2 rounds to 0; never below 1
        {{{"exposure_ns", 8333333.9}}, "1/120"},   // a fraction is truncated first
        {{{"exposure_ns", "1000000"}}, "1/1000"},  // decimal digits as text
        {{{"shutter_angle", ""}, {"exposure_ns", 16666667}}, "1/60"},
        {json::object(), "—"},
        {{{"exposure_ns", nullptr}}, "—"},
        {{{"exposure_ns", false}}, "—"},
        {{{"exposure_ns", 0}}, "—"},
        {{{"exposure_ns", -5}}, "—"},
        {{{"exposure_ns", "1/60"}}, "—"},
        {{{"exposure_ns", true}}, "—"},
        {{{"shutter_angle", 180}}, "—"},  // an angle that is not a text is no angle
    };
    for (const auto& c : cases) {
        // Names the failing state in the output, as all the cases share one assertion.
        SCOPED_TRACE(c.state.dump());
        EXPECT_EQ(_format_shutter(c.state), c.shown);
    }
}

// A fresh control with its model and a fake Program. The order of the members matters: they are
// initialised as declared, and `control` is built from the ones above it.
struct Controls {
    CameraModel model;
    FakeProgram program;
    int bank_refreshes = 0;
    CameraControl control{model, program, [this] { ++bank_refreshes; }};
};

// Separates values that are skipped from values that stop the load. An ISO of 0 or a null focus is
// passed over and loading goes on, while text such as "fast" ends it and leaves earlier values in
// place.
TEST(SyncControls, LoadsInOrderAndStopsAtTheFirstValueThatCannotBeRead) {
    struct Case {
        const char* name;
        json state;
        // Expected afterwards, from the defaults (zoom 1, iso 100, wb 5600,
        // focus 0.5, torch off, every Auto on, "1/60").
        double zoom;
        bool ae;
        int iso;
        int wb;
        double focus;
        bool torch;
        // Shows whether the load reached its end: a state without an exposure then turns the
        // default "1/60" into a dash, so "1/60" still standing means that loading stopped early.
        std::string shutter;
    };
    // The cases also fix the conversions: 0 and 1 serve as false and true, "400" and "4.5" are
    // read as numbers, and a white balance of 3200.9 is cut to 3200.
    const std::vector<Case> cases = {
        {"auto exposure keeps the shown ISO",
         {{"ae", true}, {"iso", 800}},
         1.0,
         true,
         100,
         5600,
         0.5,
         false,
         "—"},
        {"manual exposure loads it", {{"ae", false}, {"iso", 800}}, 1.0, false, 800, 5600, 0.5, false, "—"},
        {"an ISO of 0 is no value", {{"ae", false}, {"iso", 0}}, 1.0, false, 100, 5600, 0.5, false, "—"},
        {"white balance while Auto is on", {{"wb", 3200}}, 1.0, true, 100, 5600, 0.5, false, "—"},
        {"white balance once Auto is off",
         {{"awb", false}, {"wb", 3200.9}},
         1.0,
         true,
         100,
         3200,
         0.5,
         false,
         "—"},
        {"focus null", {{"af", false}, {"focus", nullptr}}, 1.0, true, 100, 5600, 0.5, false, "—"},
        {"focus manual", {{"af", false}, {"focus", 0.25}}, 1.0, true, 100, 5600, 0.25, false, "—"},
        {"everything",
         {{"zoom", 2.5}, {"ae", 0}, {"iso", "400"}, {"torch", 1}, {"exposure_ns", 33333333}},
         2.5,
         false,
         400,
         5600,
         0.5,
         true,
         "1/30"},
        {"a zoom that is no number loads nothing",
         {{"zoom", "wide"}, {"ae", false}, {"torch", true}},
         1.0,
         true,
         100,
         5600,
         0.5,
         false,
         "1/60"},
        {"a bad ISO keeps what came before it",
         {{"zoom", 3}, {"ae", false}, {"iso", "fast"}, {"torch", true}},
         3.0,
         false,
         100,
         5600,
         0.5,
         false,
         "1/60"},
        {"numeric text for zoom", {{"zoom", "4.5"}}, 4.5, true, 100, 5600, 0.5, false, "—"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that every one starts from the defaults and none sees values
        // loaded by another.
        Controls k;
        k.control.sync_controls_from(c.state);
        EXPECT_DOUBLE_EQ(k.model.zoom.get(), c.zoom);
        EXPECT_EQ(k.model.ae.get(), c.ae);
        EXPECT_EQ(k.model.iso.get(), c.iso);
        EXPECT_EQ(k.model.wb.get(), c.wb);
        EXPECT_DOUBLE_EQ(k.model.focus.get(), c.focus);
        EXPECT_EQ(k.model.torch.get(), c.torch);
        EXPECT_EQ(k.model.shutter_label.get(), c.shutter);
        EXPECT_EQ(k.bank_refreshes, 1);           // in every case
        EXPECT_TRUE(k.program.commands.empty());  // loading sends nothing
    }
}

// Setting ISO, shutter or focus by hand turns its Auto off in the model without sending a command
// for it. White balance is the exception: "awb" false goes out before the value.
TEST(CameraHandlers, OnlyWhiteBalanceTellsThePhoneAutoIsOff) {
    using Sent = FakeProgram::Sent;
    Controls k;
    k.model.iso.set(400);
    k.control.on_iso();
    EXPECT_FALSE(k.model.ae.get());
    // Switched back on so that the next check shows the effect of shutter_up itself, not what
    // on_iso left behind.
    k.model.ae.set(true);
    k.control.shutter_up();
    EXPECT_FALSE(k.model.ae.get());
    k.model.wb.set(3200);
    k.control.on_wb();  // Auto on: off first, then the value
    k.control.on_wb();  // Auto already off: the value only
    k.model.focus.set(0.75);
    k.control.on_focus();
    EXPECT_FALSE(k.model.af.get());
    k.control.camera("MAIN");
    k.model.zoom.set(2.5);
    k.control.on_zoom();
    const std::vector<Sent> expected = {
        {"set_iso", {{"v", 400}}, RequestKind::latest},
        {"shutter_up", nlohmann::ordered_json::object(), RequestKind::command},
        {"awb", {{"v", false}}, RequestKind::command},
        {"set_wb", {{"v", 3200}}, RequestKind::latest},
        {"set_wb", {{"v", 3200}}, RequestKind::latest},
        {"set_focus", {{"v", 0.75}}, RequestKind::latest},
        {"camera", {{"v", "MAIN"}}, RequestKind::command},
        {"set_zoom", {{"v", 2.5}}, RequestKind::latest},
    };
    // Compares names, arguments, kinds and order in one go. An extra "ae" or "af" command would
    // fail here, which is what proves that those handlers send none.
    EXPECT_EQ(k.program.commands, expected);
}

// Switching Auto on sends the command and then asks for the phone's state, and the reply decides
// what the control shows. Here the phone answers false, so the control goes back to off although
// the operator chose on.
TEST(CameraHandlers, AutoWhiteBalanceIsReadBackFromThePhone) {
    Controls k;
    k.model.awb.set(true);
    k.control.on_awb();
    ASSERT_EQ(k.program.commands.size(), 1u);
    EXPECT_EQ(k.program.commands[0].name, "awb");
    // The read-back is a request of its own, separate from the commands, and stays pending until
    // the test answers it or lets it fail.
    ASSERT_EQ(k.program.requests.size(), 1u);
    EXPECT_EQ(k.program.requests[0].name, "state");
    k.program.answer({{"ok", true}, {"awb", false}});  // the phone stayed manual
    EXPECT_FALSE(k.model.awb.get());

    // A failed read-back changes nothing and says nothing.
    k.model.awb.set(true);
    k.control.on_awb();
    k.program.fail("timed out");
    // The operator's choice stands, since no reply came to contradict it.
    EXPECT_TRUE(k.model.awb.get());
    EXPECT_TRUE(k.program.lines.empty());

    // Turning Auto off reads nothing back.
    k.model.awb.set(false);
    k.control.on_awb();
    // Relies on answer() and fail() having taken the two earlier requests off the pending list, so
    // an entry here could only come from the last call.
    EXPECT_TRUE(k.program.requests.empty());
}

// A slider's handler and a plain command must give the same message, once for each call, and leave
// the list of commands empty.
TEST(CameraHandlers, WithNothingOnProgramTheOperatorIsToldAndNothingIsSent) {
    Controls k;
    // Takes away the fake's Program connection after setup, so the handlers run with nothing to
    // send to.
    k.program.client.reset();
    k.control.on_zoom();
    k.control.cmd("record_toggle");
    EXPECT_TRUE(k.program.commands.empty());
    EXPECT_EQ(k.program.lines,
              (std::vector<std::string>{"Send a source To Program first", "Send a source To Program first"}));
    k.control.poll_control_state();  // a poll says nothing
    EXPECT_TRUE(k.program.requests.empty());
    // Still the two lines from the calls above, so the poll added none.
    EXPECT_EQ(k.program.lines.size(), 2u);
}

}  // namespace
}  // namespace qv
