// Which binding a key press or a pad event triggers.
#include <gtest/gtest.h>

#include "hotkeys/HotkeyMatch.h"
#include "hotkeys/KeyNames.h"

namespace qv {
namespace {

// All bindings made here share one action, since the tests tell them apart by id. The kind stays
// at the struct's default, which the key press tests rely on being a key.
HotkeyBinding key(std::string id, std::string keysym, std::vector<std::string> mods) {
    HotkeyBinding b;
    b.id = std::move(id);
    b.action = "record_toggle";
    b.keysym = std::move(keysym);
    b.mods = std::move(mods);
    return b;
}
HotkeyBinding pad_button(std::string id, int button) {
    HotkeyBinding b = key(std::move(id), "", {});
    b.kind = "pad_button";
    b.button = button;
    return b;
}
HotkeyBinding pad_axis(std::string id, int axis, int direction) {
    HotkeyBinding b = key(std::move(id), "", {});
    b.kind = "pad_axis";
    b.axis = axis;
    b.direction = direction;
    return b;
}

// Turns "no match" into the text "none", so one string comparison serves both outcomes. No binding
// in these tests may therefore have the id "none".
std::string matched_id(const std::optional<HotkeyBinding>& b) { return b ? b->id : "none"; }

TEST(HotkeyMatch, KeyPresses) {
    // A pad binding that also holds a key name never matches a key press.
    HotkeyBinding pad_with_key = pad_button("pad-r", 3);
    pad_with_key.keysym = "F9";
    // Order matters, because the first match is returned. "ctrl-r-again" differs from "ctrl-r"
    // only in the case of its letter, so it fits the same presses and must stay behind it. "right"
    // names Control twice and still has to match a single Control.
    const std::vector<HotkeyBinding> bindings = {
        pad_with_key,
        key("plain-r", "r", {}),
        key("shift-r", "r", {"Shift"}),
        key("ctrl-shift-r", "r", {"Shift", "Control"}),
        key("ctrl-r", "r", {"Control"}),
        key("ctrl-r-again", "R", {"Control"}),
        key("right", "Right", {"Control", "Control"}),
        key("kp", "KP_Enter", {}),
    };
    struct Row {
        std::string keysym;
        std::uint32_t state;
        std::string expected;
    };
    // Letter case is ignored in key names, but the modifiers must be the same set: "r" with Alt
    // gives "none" although "plain-r" has the same key.
    const std::vector<Row> rows = {
        {"R", KEY_STATE_SHIFT, "shift-r"},
        {"r", 0, "plain-r"},
        {"R", KEY_STATE_SHIFT | KEY_STATE_CONTROL, "ctrl-shift-r"},
        {"r", KEY_STATE_CONTROL, "ctrl-r"},                          // the earlier of two equal bindings wins
        {"r", KEY_STATE_CONTROL | KEY_STATE_LOCK | 0x10, "ctrl-r"},  // Caps Lock, Num Lock
        {"r", KEY_STATE_ALT, "none"},
        {"right", KEY_STATE_CONTROL, "right"},
        {"Right", 0, "none"},
        {"Left", KEY_STATE_CONTROL, "none"},
        {"kp_enter", 0, "kp"},
        {"F9", 0, "none"},
        {"", 0, "none"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(matched_id(match_key(bindings, row.keysym, modifier_names(row.state))), row.expected)
            << row.keysym << " state " << row.state;
    }
    // Names in another order and repeated are the same set.
    EXPECT_EQ(matched_id(match_key(bindings, "r", {"Control", "Shift", "Shift"})), "ctrl-shift-r");
    EXPECT_EQ(matched_id(match_key({}, "r", {})), "none");
}

TEST(HotkeyMatch, PadEvents) {
    // This binding holds button 3 but is of kind "key". It stands first in the list, so a matcher
    // that skipped the kind would return it for button 3 instead of "button-3".
    HotkeyBinding key_for_button = key("key-3", "3", {});
    key_for_button.button = 3;
    HotkeyBinding odd_threshold = pad_axis("axis-2-up", 2, 1);
    odd_threshold.threshold = 0.9;
    const std::vector<HotkeyBinding> bindings = {
        key_for_button,
        pad_button("button-3", 3),
        pad_button("button-3-again", 3),
        pad_axis("axis-1-down", 1, -1),
        odd_threshold,
        pad_button("missing", -1),
        pad_axis("axis-missing", -1, 1),
    };
    // The next three events each leave out one value. An absent button or axis counts as -1 and so
    // finds the bindings that store -1, while an absent direction counts as 1 and finds
    // "axis-2-up".
    PadEvent no_button;
    no_button.kind = "pad_button";
    PadEvent no_axis;
    no_axis.kind = "pad_axis";
    no_axis.direction = 1;
    PadEvent no_direction;
    no_direction.kind = "pad_axis";
    no_direction.axis = 2;
    // Button 3 under the kind "key" matches nothing, not even "key-3", which has that kind and
    // that button.
    PadEvent key_kind = PadEvent::button_press(3);
    key_kind.kind = "key";
    struct Row {
        PadEvent event;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {PadEvent::button_press(3), "button-3"},
        {PadEvent::button_press(4), "none"},
        {PadEvent::axis_push(1, -1), "axis-1-down"},
        {PadEvent::axis_push(1, 1), "none"},
        {PadEvent::axis_push(3, -1), "none"},
        {PadEvent::axis_push(2, 1), "axis-2-up"},  // the binding's threshold is not compared
        {no_button, "missing"},
        {no_axis, "axis-missing"},
        {no_direction, "axis-2-up"},
        {key_kind, "none"},
    };
    for (const Row& row : rows) {
        // In the failure text -99 stands for an absent value, which keeps it apart from a real -1.
        EXPECT_EQ(matched_id(match_pad(bindings, row.event)), row.expected)
            << row.event.kind << " " << row.event.button.value_or(-99) << " " << row.event.axis.value_or(-99);
    }
}

}  // namespace
}  // namespace qv
