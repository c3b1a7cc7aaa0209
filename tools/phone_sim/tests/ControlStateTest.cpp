/*
 * Pins down the JSON command protocol of ControlState: a request line goes into handle_line, and
 * the tests look at the outcome's reply, its keyframe flag and the state left behind. Each test
 * builds its own ControlState, and the table tests build one per row, so no case depends on
 * another. Replies are mostly dumped and parsed again into plain json, where objects compare by
 * content whatever the order of their members. Names, error texts and rounding are compared
 * exactly, so a change of wording in the protocol fails here.
 */
#include <gtest/gtest.h>

#include <set>

#include "tools/phone_sim/ControlState.h"

namespace qv::sim {
namespace {

using nlohmann::json;

// Sends one request and returns the reply as a client would parse it. Plain json sorts its keys,
// so member order is lost, and the outcome's request_keyframe is dropped; tests of either call
// handle_line themselves.
json reply_of(ControlState& s, const std::string& line) {
    return json::parse(s.handle_line(line).reply.dump());
}

// Mostly checks types and not values, since a client depends on them: iso and wb must be integers
// in the JSON, while zoom and focus may be any number.
TEST(ControlState, StateReportsWhatTheAppReads) {
    ControlState s;
    const json r = reply_of(s, R"({"cmd": "state"})");
    EXPECT_EQ(r["ok"], true);
    EXPECT_TRUE(r["zoom"].is_number());
    EXPECT_TRUE(r["iso"].is_number_integer());
    EXPECT_TRUE(r["wb"].is_number_integer());
    EXPECT_TRUE(r["focus"].is_number());
    for (const char* flag : {"ae", "awb", "af", "torch"}) EXPECT_TRUE(r[flag].is_boolean()) << flag;
    // The member is present but empty here because the default settings work in exposure times;
    // ShutterAnglesMode covers the other case.
    EXPECT_EQ(r["shutter_angle"], "");
    EXPECT_EQ(r["exposure_ns"], 16666667);  // 1/60 s
    EXPECT_EQ(r["camera"], "MAIN");
    // "ok" comes first on the line
    EXPECT_EQ(s.handle_line(R"({"cmd": "state"})").reply.begin().key(), "ok");
}

struct Step {
    const char* request;
    const char* member;
    json expected;
};

// Each row: request, then one member of the full state afterwards.
TEST(ControlState, CommandsChangeTheCamera) {
    // Each inner list is a script whose steps build on each other. Zoom 40 is cut to 10.0 and
    // zoom_in then stays there; ISO 20 is raised to 50 and iso_down stays there. From ISO 700,
    // iso_up goes to the next stop, 800. shutter_up means a shorter exposure: from 16666667 ns to
    // 10000000, while shutter_down gives 20000000. A state step changes nothing and serves to
    // check a side effect, such as set_iso turning ae off. The fourth lut_cycle comes round to
    // OFF.
    const std::vector<std::vector<Step>> scripts = {
        {{R"({"cmd": "set_zoom", "v": 2.5})", "zoom", 2.5}, {R"({"cmd": "zoom_in"})", "zoom", 3.0}},
        {{R"({"cmd": "set_zoom", "v": 40})", "zoom", 10.0}, {R"({"cmd": "zoom_in"})", "zoom", 10.0}},
        {{R"({"cmd": "zoom_out"})", "zoom", 1.0}},
        {{R"({"cmd": "set_iso", "v": 800})", "iso", 800}, {R"({"cmd": "state"})", "ae", false}},
        {{R"({"cmd": "set_iso", "v": 20})", "iso", 50}, {R"({"cmd": "iso_down"})", "iso", 50}},
        {{R"({"cmd": "set_iso", "v": 700})", "iso", 700}, {R"({"cmd": "iso_up"})", "iso", 800}},
        {{R"({"cmd": "iso_down"})", "iso", 80}, {R"({"cmd": "iso_up"})", "iso", 100}},
        {{R"({"cmd": "set_wb", "v": 3200})", "wb", 3200}, {R"({"cmd": "state"})", "awb", false}},
        {{R"({"cmd": "set_focus", "v": 0.25})", "focus", 0.25},
         {R"({"cmd": "focus_up"})", "focus", 0.3},
         {R"({"cmd": "state"})", "af", false}},
        {{R"({"cmd": "focus_down"})", "focus", 0.45}},
        {{R"({"cmd": "ae", "v": false})", "ae", false}, {R"({"cmd": "ae", "v": true})", "ae", true}},
        {{R"({"cmd": "awb", "v": false})", "awb", false}},
        {{R"({"cmd": "af", "v": false})", "af", false}},
        {{R"({"cmd": "torch", "v": true})", "torch", true}, {R"({"cmd": "torch_toggle"})", "torch", false}},
        {{R"({"cmd": "camera", "v": "TELE"})", "camera", "TELE"},
         {R"({"cmd": "camera", "v": "FRONT"})", "camera", "FRONT"}},
        {{R"({"cmd": "shutter_up"})", "exposure_ns", 10000000}, {R"({"cmd": "state"})", "ae", false}},
        {{R"({"cmd": "shutter_down"})", "exposure_ns", 20000000}},
        {{R"({"cmd": "record_toggle"})", "recording", true},
         {R"({"cmd": "record_toggle"})", "recording", false}},
        {{R"({"cmd": "stream_toggle"})", "streaming", true}},
        {{R"({"cmd": "mute_toggle"})", "monitor_muted", true}},
        {{R"({"cmd": "lut_cycle"})", "lut", "REC709"},
         {R"({"cmd": "lut_cycle"})", "lut", "CINE"},
         {R"({"cmd": "lut_cycle"})", "lut", "MONO"},
         {R"({"cmd": "lut_cycle"})", "lut", "OFF"}},
        {{R"({"cmd": "zebra_toggle"})", "zebra", true}},
        {{R"({"cmd": "peak_toggle"})", "peaking", true}},
        {{R"({"cmd": "false_toggle"})", "false_color", true}},
        {{R"({"cmd": "hist_toggle"})", "histogram", true}},
        {{R"({"cmd": "grid_toggle"})", "grid", true}},
        {{R"({"cmd": "ameter_toggle"})", "audio_meter", true}},
    };
    for (const auto& script : scripts) {
        ControlState s;
        for (const Step& step : script) {
            const ControlOutcome out = s.handle_line(step.request);
            // ASSERT and not EXPECT: after a refused step the later values of the script would
            // mean nothing. It leaves the whole test, so the remaining scripts do not run either.
            ASSERT_EQ(out.reply["ok"], true) << step.request << " -> " << out.reply.dump();
            const json st = json::parse(s.state_members().dump());
            EXPECT_EQ(st[step.member], step.expected) << step.request;
            // the reply carries the member when the command changed it
            const json r = json::parse(out.reply.dump());
            // The full state was checked above, so a reply without the member is accepted here.
            // The contains test must come first, because operator[] on a const json may not be
            // given a missing key.
            if (std::string(step.request).find("state") == std::string::npos && r.contains(step.member)) {
                EXPECT_EQ(r[step.member], step.expected) << step.request;
            }
        }
    }
}

TEST(ControlState, RepliesCarryTheMembersACommandSets) {
    ControlState s;
    const json r = reply_of(s, R"({"cmd": "set_iso", "v": 400})");
    // Whole objects are compared, so an extra member fails as much as a missing one. ae belongs in
    // the reply because setting the ISO also switches it off.
    EXPECT_EQ(r, json::parse(R"({"ok": true, "iso": 400, "ae": false})"));
    EXPECT_EQ(reply_of(s, R"({"cmd": "set_zoom", "v": 1.0})"), json::parse(R"({"ok": true, "zoom": 1.0})"));
    EXPECT_EQ(reply_of(s, R"({"cmd": "request_keyframe"})"), json::parse(R"({"ok": true})"));
}

// The JSON reply to this command is a bare ok, so the flag in the outcome is how the caller learns
// that a keyframe is wanted.
TEST(ControlState, KeyframeRequestIsReported) {
    ControlState s;
    EXPECT_TRUE(s.handle_line(R"({"cmd": "request_keyframe"})").request_keyframe);
    EXPECT_FALSE(s.handle_line(R"({"cmd": "state"})").request_keyframe);
}

TEST(ControlState, BadRequestsFailWithoutChangingState) {
    // Pairs of request line and exact error text. Types are strict: 400.0 is refused as an ISO
    // although its value is whole, 1 is no boolean, and a bank must be a text that itself holds
    // JSON, not a nested object.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", "empty request"},
        {"   ", "empty request"},
        {"{not json", "bad request: not JSON"},
        {"[1, 2]", "bad request: not a JSON object"},
        {R"({"v": 1})", "bad request: no \"cmd\" text"},
        {R"({"cmd": 7})", "bad request: no \"cmd\" text"},
        {R"({"cmd": "warp_drive"})", "unknown command: warp_drive"},
        {R"({"cmd": "set_zoom"})", "set_zoom: v must be a number"},
        {R"({"cmd": "set_zoom", "v": "2"})", "set_zoom: v must be a number"},
        {R"({"cmd": "set_iso", "v": 400.0})", "set_iso: v must be a whole number"},
        {R"({"cmd": "set_wb", "v": 5600.5})", "set_wb: v must be a whole number"},
        {R"({"cmd": "ae", "v": 1})", "ae: v must be true or false"},
        {R"({"cmd": "torch", "v": "true"})", "torch: v must be true or false"},
        {R"({"cmd": "camera", "v": "MACRO"})", "camera: unknown lens MACRO"},
        {R"({"cmd": "studio_bank"})", "studio_bank: id must be a text"},
        {R"({"cmd": "studio_bank", "id": "nope"})", "studio_bank: unknown bank nope"},
        {R"({"cmd": "studio_save_bank", "bank": {"id": "x", "name": "y"}})",
         "studio_save_bank: bank must be a text"},
        {R"({"cmd": "studio_save_bank", "bank": "[]"})", "studio_save_bank: bank must hold a JSON object"},
        {R"({"cmd": "studio_save_bank", "bank": "{\"name\": \"n\"}"})",
         "studio_save_bank: bank needs an \"id\" text"},
        {R"({"cmd": "studio_save_bank", "bank": "{\"id\": \"i\"}"})",
         "studio_save_bank: bank needs a \"name\" text"},
        {R"({"cmd": "studio_save_bank", "bank": "{\"id\": \"i\", \"name\": \"n\"}", "cue": "yes"})",
         "studio_save_bank: cue must be true or false"},
    };
    for (const auto& [line, error] : cases) {
        ControlState s;
        const json before = json::parse(s.state_members().dump());
        const ControlOutcome out = s.handle_line(line);
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ(json::parse(out.reply.dump()), (json{{"ok", false}, {"error", error}})) << line;
        EXPECT_EQ(json::parse(s.state_members().dump()), before) << line;
        // A fresh state holds three banks. The last row sends a valid bank with a bad cue, so this
        // also demands that cue is checked before the bank is stored.
        EXPECT_EQ(s.banks().size(), 3u) << line;
    }
}

TEST(ControlState, BanksListApplySaveAndClear) {
    ControlState s;
    const json list = reply_of(s, R"({"cmd": "studio_banks"})");
    // Must stop the test on a mismatch, as the next check indexes into the array.
    ASSERT_EQ(list["banks"].size(), 3u);
    EXPECT_EQ(list["banks"][0],
              json::parse(R"({"kind": "TEXT", "name": "Welcome title", "id": "bank-welcome"})"));

    // Makes a bank active first, so that the later save without cue has something it could wrongly
    // replace.
    EXPECT_EQ(reply_of(s, R"({"cmd": "studio_bank", "id": "bank-logo"})")["studio_active"], "bank-logo");

    // the record as the app writes it, sent as a JSON text inside the request
    const json record = json::parse(R"({"id": "3f0c", "kind": "TEXT", "name": "Lower third",
        "source": {"id": "9a1b", "type": "TEXT", "name": "Lower third", "enabled": false, "text": "Guest Name",
                   "subtitle": "Title / role", "normX": 0.28, "normY": 0.82, "normW": 0.48, "normH": 0.14,
                   "zIndex": 0, "extras": {}}})");
    // record.dump() turns the record into a string value, which save.dump() then escapes inside
    // the request. Passing record itself would send an object and be refused with "bank must be a
    // text".
    const json save = {{"cmd", "studio_save_bank"}, {"bank", record.dump()}, {"cue", false}};
    const json saved = reply_of(s, save.dump());
    // With cue false the reply has just the id and name of the bank, and no studio_active.
    EXPECT_EQ(saved, json::parse(R"({"ok": true, "id": "3f0c", "name": "Lower third"})"));
    ASSERT_EQ(s.banks().size(), 4u);
    // The record is kept whole, nested source included, although the listing below shows just
    // kind, name and id.
    EXPECT_EQ(s.banks().back().record, record);
    EXPECT_EQ(reply_of(s, R"({"cmd": "studio_banks"})")["banks"][3],
              json::parse(R"({"kind": "TEXT", "name": "Lower third", "id": "3f0c"})"));
    EXPECT_EQ(s.camera().studio_active, "bank-logo");  // a plain save does not cue

    // the same id again replaces the bank; cue makes it the shown one
    json renamed = record;
    // The id stays the same, and that is what makes the next save a replacement: the count remains
    // 4.
    renamed["name"] = "Guest";
    const json cue = {{"cmd", "studio_save_bank"}, {"bank", renamed.dump()}, {"cue", true}};
    const json cued = reply_of(s, cue.dump());
    EXPECT_EQ(cued["name"], "Guest");
    EXPECT_EQ(cued["studio_active"], "3f0c");
    EXPECT_EQ(s.banks().size(), 4u);

    // Clearing reports an explicit null instead of leaving the member out, so a client can tell
    // that nothing is shown.
    EXPECT_EQ(reply_of(s, R"({"cmd": "studio_clear"})"),
              json::parse(R"({"ok": true, "studio_active": null})"));
    EXPECT_FALSE(s.camera().studio_active);
}

TEST(ControlState, BankCountIsBounded) {
    ControlState s;
    // Starts at the number of banks already there, so it fills the list exactly: the first id is
    // b3. Each id must be new, since a repeated one would replace a bank and not raise the count.
    for (std::size_t i = s.banks().size(); i < ControlState::MAX_BANKS; ++i) {
        const json rec = {{"id", "b" + std::to_string(i)}, {"kind", "TEXT"}, {"name", "n"}};
        ASSERT_EQ(reply_of(s, json{{"cmd", "studio_save_bank"}, {"bank", rec.dump()}}.dump())["ok"], true);
    }
    // An unused id again, so the save cannot pass as a replacement and has to meet the limit.
    const json extra = {{"id", "one-more"}, {"name", "n"}};
    EXPECT_EQ(reply_of(s, json{{"cmd", "studio_save_bank"}, {"bank", extra.dump()}}.dump())["error"],
              "studio_save_bank: too many banks");
    EXPECT_EQ(s.banks().size(), ControlState::MAX_BANKS);
}

TEST(ControlState, ShutterAnglesMode) {
    // The fields are set by position; the third one, true, selects angles. At 30 pictures per
    // second, 180 of 360 degrees is half of 1/30 s, which gives the 16666667 ns below.
    ControlState s(ControlSettings{"Sim", 30, true, false});
    json st = json::parse(s.state_members().dump());
    EXPECT_EQ(st["shutter_angle"], "ANGLE_180");
    EXPECT_EQ(st["exposure_ns"], 16666667);
    s.handle_line(R"({"cmd": "shutter_up"})");
    st = json::parse(s.state_members().dump());
    EXPECT_EQ(st["shutter_angle"], "172.8");
    // More presses than there are steps left, so the angle has to stay at the last entry.
    for (int i = 0; i < 10; ++i) s.handle_line(R"({"cmd": "shutter_up"})");
    EXPECT_EQ(json::parse(s.state_members().dump())["shutter_angle"], "ANGLE_45");
    // Ten presses back end at ANGLE_360 and not at 172.8, where the ten presses up began. So
    // presses at an end are absorbed, and the list does not wrap round.
    for (int i = 0; i < 10; ++i) s.handle_line(R"({"cmd": "shutter_down"})");
    EXPECT_EQ(json::parse(s.state_members().dump())["shutter_angle"], "ANGLE_360");
}

TEST(ControlState, AwbCanBeRefused) {
    // The fourth field, true, makes the phone turn down awb quietly: the reply is still ok, but
    // its awb member says false. A client has to read the member and not just ok.
    ControlState s(ControlSettings{"Sim", 30, false, true});
    const json r = reply_of(s, R"({"cmd": "awb", "v": true})");
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["awb"], false);
}

TEST(ControlState, WanderingChangesWhatTheSidebarFollows) {
    ControlState s;
    std::set<std::string> lenses;
    for (int i = 0; i < 4; ++i) {
        // Taken afresh in each round, so every call of wander must change zoom, iso and torch
        // against the state just before it.
        const json before = s.state_members();
        s.wander();
        const json after = s.state_members();
        EXPECT_NE(after["zoom"], before["zoom"]);
        EXPECT_NE(after["iso"], before["iso"]);
        EXPECT_NE(after["torch"], before["torch"]);
        EXPECT_EQ(after["ae"], false);  // so the app loads the ISO it shows
        lenses.insert(after["camera"].get<std::string>());
    }
    // Four calls have to show four different lenses; one repeat would leave the set a name short.
    EXPECT_EQ(lenses, (std::set<std::string>{"UW", "MAIN", "TELE", "FRONT"}));
}

TEST(ControlState, RefusedCommandsAreAnsweredNoAndNotCarriedOut) {
    ControlSettings settings;
    // Commands are refused by name, and the list is filled in before the state is built from it.
    // The request itself is well formed, so the error can come from the refusal alone.
    settings.refused = {"torch"};
    ControlState s(settings);
    const json r = reply_of(s, R"({"cmd": "torch", "v": true})");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "torch: refused by the phone");
    EXPECT_FALSE(s.camera().torch);
}

TEST(ControlState, ReplyLineIsOneAsciiLine) {
    // The name holds a two-byte UTF-8 letter and a line break, the two things that would spoil a
    // one-line ASCII reply if they went out unescaped.
    ControlState s(ControlSettings{"Caf\xC3\xA9\nTwo", 30, false, false});
    const std::string line = ControlState::reply_line(s.handle_line(R"({"cmd": "state"})").reply);
    // back() on an empty string is undefined, hence ASSERT.
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The first line break found must be the last character, so there is exactly one.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // unsigned char matters: where char is signed, bytes from 0x80 up would be negative and pass
    // the test.
    for (unsigned char c : line) EXPECT_LT(c, 0x80);
    // The doubled backslashes stand for single ones in the reply, so the escapes themselves are
    // looked for, not the characters they mean.
    EXPECT_NE(line.find("Caf\\u00e9\\nTwo"), std::string::npos);
}

}  // namespace
}  // namespace qv::sim
