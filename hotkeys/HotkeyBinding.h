#pragma once
// One hotkey: which input (a key with modifiers, a gamepad button or a
// gamepad axis pushed one way) triggers which action. The editor changes
// the fields in place; fields that do not belong to the binding's kind
// keep their values, and are saved and loaded like the others. Bindings
// live in the hotkey store on the UI thread alone.
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Values of HotkeyBinding::kind.
inline constexpr std::string_view HOTKEY_KIND_KEY = "key";
inline constexpr std::string_view HOTKEY_KIND_PAD_BUTTON = "pad_button";
inline constexpr std::string_view HOTKEY_KIND_PAD_AXIS = "pad_axis";

// Modifier names a key binding may hold.
inline constexpr std::string_view HOTKEY_MOD_CONTROL = "Control";
inline constexpr std::string_view HOTKEY_MOD_SHIFT = "Shift";
inline constexpr std::string_view HOTKEY_MOD_ALT = "Alt";

// Kept with each binding and in the file; matching uses this same fixed
// value whatever a binding holds.
inline constexpr double HOTKEY_AXIS_THRESHOLD = 0.55;

struct HotkeyBinding {
    std::string id;                                   // names the binding within the store
    std::string action;                               // an action id of ALL_ACTIONS
    std::string kind = std::string(HOTKEY_KIND_KEY);  // one of the HOTKEY_KIND_ values
    std::string keysym;                               // key name, for kind "key"
    std::vector<std::string> mods;                    // modifier names, for kind "key", in their order
    int button = 0;                                   // gamepad button, for kind "pad_button"
    int axis = 0;                                     // gamepad axis, for kind "pad_axis"
    int direction = 1;                                // 1 or -1: the axis direction, for kind "pad_axis"
    double threshold = HOTKEY_AXIS_THRESHOLD;

    bool operator==(const HotkeyBinding&) const = default;
};

// What the editor shows for the binding's input:
//  - kind "key": the modifier names in their stored order, then the key
//    name or "—" when it is empty, joined by "+" ("Control+r",
//    "—", "Control+—");
//  - kind "pad_button": "Pad button {button}";
//  - any other kind: "Pad axis {axis}{sign}", the sign "+" for a direction
//    of 0 or more, else "−".
std::string label_for(const HotkeyBinding& binding);

}  // namespace qv
