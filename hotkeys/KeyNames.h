#pragma once
// Key presses as the bindings name them, whatever the toolkit reports:
// keys by their X11 keysym names ("r", "R", "Right", "F2", "KP_Enter"),
// modifiers by the names "Control", "Shift" and "Alt". The window's key
// handler turns its toolkit's key code and modifier flags into these with
// a thin table (a toolkit key becomes a character, a NamedKey or a
// function key number) and the rules below. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

// Bits of a key event's modifier state, as X11 sets them.
inline constexpr std::uint32_t KEY_STATE_SHIFT = 0x1;
inline constexpr std::uint32_t KEY_STATE_LOCK = 0x2;  // Caps Lock: no modifier
inline constexpr std::uint32_t KEY_STATE_CONTROL = 0x4;
inline constexpr std::uint32_t KEY_STATE_MOD1 = 0x8;  // Alt on X11
inline constexpr std::uint32_t KEY_STATE_ALT = 0x20000;

// The modifier rule: the names of the modifiers a state holds, in this
// order: "Control" (0x4), "Shift" (0x1), "Alt" (0x20000 or 0x8). Every
// other bit (Caps Lock, Num Lock, the mouse buttons) is ignored.
std::vector<std::string> modifier_names(std::uint32_t state);

// A toolkit's own modifier flags for one key press.
struct KeyModifierFlags {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;    // the Windows or Super key: not one of the three names
    bool keypad = false;  // the key is on the numeric keypad: not a modifier at all
};

// The state the modifier rule reads for these flags: Control, Shift and
// Alt only. The keypad flag never counts as a modifier, so a hotkey works
// the same with Num Lock on or off and from either set of keys.
std::uint32_t modifier_state(const KeyModifierFlags& flags);

// Keys that type no character, by their X11 names.
enum class NamedKey {
    Escape,
    Tab,
    Backtab,  // Shift+Tab as some toolkits report it: ISO_Left_Tab
    BackSpace,
    Return,
    Enter,  // the keypad's Enter: KP_Enter
    Insert,
    Delete,
    Pause,
    Print,
    Sys_Req,
    Clear,
    Home,
    End,
    Left,
    Up,
    Right,
    Down,
    Prior,  // Page Up
    Next,   // Page Down
    Shift_L,
    Shift_R,
    Control_L,
    Control_R,
    Alt_L,
    Alt_R,
    Meta_L,
    Meta_R,
    Super_L,
    Super_R,
    Hyper_L,
    Hyper_R,
    ISO_Level3_Shift,  // AltGr
    Mode_switch,
    Caps_Lock,
    Shift_Lock,
    Num_Lock,
    Scroll_Lock,
    Menu,
    Help,
};

// F1 to F35.
struct FunctionKey {
    int number = 0;
};

// A key as the toolkit's table gives it: the character the key types
// (for a letter either case), a named key, or a function key.
using ToolkitKey = std::variant<char32_t, NamedKey, FunctionKey>;

// The X11 keysym name of a key press; absent for a key that has none (a
// control character, a function key number outside 1 to 35, a code point
// beyond Unicode).
//  - A letter is named in lower case, or in upper case with Shift held,
//    as X11 names it ("r", "R", "eacute", "Eacute"); other characters by
//    their X11 names ("space", "exclam", "1", "sterling"), and characters
//    beyond Latin-1 as "U{hex}" with at least four upper-case digits.
//  - With the keypad flag, keypad keys take their KP_ names: digits
//    "KP_0".."KP_9", "." "KP_Decimal", "," "KP_Separator", "+" "KP_Add",
//    "-" "KP_Subtract", "*" "KP_Multiply", "/" "KP_Divide", "=" "KP_Equal",
//    " " "KP_Space"; Home, End, the arrows, Prior, Next, Insert, Delete,
//    Tab and Enter "KP_Home" etc.; Clear (the middle key without Num Lock)
//    "KP_Begin". Enter is "KP_Enter" with or without the flag.
std::optional<std::string> keysym_name(const ToolkitKey& key, const KeyModifierFlags& flags);

// Whether the keysym names a key that only modifies others (Shift_L,
// Control_R, Alt_L, Meta_L, Super_L, Hyper_L, ISO_Level3_Shift,
// Mode_switch, Caps_Lock, Shift_Lock). The editor's capture passes over
// such a press, so that Control+r can be bound by holding Control first.
bool is_modifier_keysym(std::string_view keysym);

}  // namespace qv
