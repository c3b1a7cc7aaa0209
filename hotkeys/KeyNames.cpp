/*
 * Gives key presses their X11 keysym names and reduces modifier flags to the names bindings use.
 * keysym_name sends the key to the visitor overload for its kind: characters go through the keypad
 * names, then case folding, then the two word lists; named keys are looked up in a table; function
 * keys are numbered. Modifiers take a separate path, from flags to state bits in modifier_state
 * and from bits to names in modifier_names. The tables are constant and nothing else is shared
 * between calls.
 */
#include "hotkeys/KeyNames.h"

#include <array>
#include <cstdio>

#include "hotkeys/HotkeyBinding.h"

namespace qv {

namespace {

// X11 names of the printable ASCII characters from U+0020 and of
// Latin-1's upper half from U+00A0, in code point order, one word each.
constexpr std::string_view ASCII_NAMES =
    "space exclam quotedbl numbersign dollar percent ampersand apostrophe parenleft parenright "
    "asterisk plus comma minus period slash 0 1 2 3 4 5 6 7 8 9 colon semicolon less equal greater "
    "question at A B C D E F G H I J K L M N O P Q R S T U V W X Y Z bracketleft backslash "
    "bracketright asciicircum underscore grave a b c d e f g h i j k l m n o p q r s t u v w x y z "
    "braceleft bar braceright asciitilde";
// The position of a word is its code point less 0xA0, so a word added, dropped or moved would
// misname every character after it. The fourth word, "sterling", is U+00A3. ASCII_NAMES works the
// same way from 0x20.
constexpr std::string_view LATIN1_NAMES =
    "nobreakspace exclamdown cent sterling currency yen brokenbar section diaeresis copyright "
    "ordfeminine guillemotleft notsign hyphen registered macron degree plusminus twosuperior "
    "threesuperior acute mu paragraph periodcentered cedilla onesuperior masculine guillemotright "
    "onequarter onehalf threequarters questiondown Agrave Aacute Acircumflex Atilde Adiaeresis Aring "
    "AE Ccedilla Egrave Eacute Ecircumflex Ediaeresis Igrave Iacute Icircumflex Idiaeresis ETH "
    "Ntilde Ograve Oacute Ocircumflex Otilde Odiaeresis multiply Oslash Ugrave Uacute Ucircumflex "
    "Udiaeresis Yacute THORN ssharp agrave aacute acircumflex atilde adiaeresis aring ae ccedilla "
    "egrave eacute ecircumflex ediaeresis igrave iacute icircumflex idiaeresis eth ntilde ograve "
    "oacute ocircumflex otilde odiaeresis division oslash ugrave uacute ucircumflex udiaeresis "
    "yacute thorn ydiaeresis";

// The n-th space-separated word of `names`.
std::string_view nth_name(std::string_view names, std::size_t n) {
    // `n` counts from 0 and must be less than the number of words: past the last one, find returns
    // npos, and npos + 1 wraps to 0, back to the first word. In ASCII_NAMES, n = 1 moves start to
    // 6 and gives "exclam".
    std::size_t start = 0;
    for (; n > 0; --n) start = names.find(' ', start) + 1;
    // For the last word find returns npos, and substr cuts the oversized length to what is left.
    return names.substr(start, names.find(' ', start) - start);
}

// One row of the named key table, holding the plain name and the name used when the keypad flag is
// set.
struct NamedKeyName {
    NamedKey key;
    std::string_view name;
    std::string_view keypad_name;  // with the keypad flag; empty: the same as without
};

// Has a row for each NamedKey. A new enumerator needs its own row and a larger array size; without
// a row, keysym_name gives no name for it.
constexpr std::array<NamedKeyName, 40> NAMED_KEYS = {{
    {NamedKey::Escape, "Escape", ""},
    {NamedKey::Tab, "Tab", "KP_Tab"},
    {NamedKey::Backtab, "ISO_Left_Tab", ""},
    {NamedKey::BackSpace, "BackSpace", ""},
    {NamedKey::Return, "Return", ""},
    {NamedKey::Enter, "KP_Enter", ""},
    {NamedKey::Insert, "Insert", "KP_Insert"},
    {NamedKey::Delete, "Delete", "KP_Delete"},
    {NamedKey::Pause, "Pause", ""},
    {NamedKey::Print, "Print", ""},
    {NamedKey::Sys_Req, "Sys_Req", ""},
    {NamedKey::Clear, "Clear", "KP_Begin"},
    {NamedKey::Home, "Home", "KP_Home"},
    {NamedKey::End, "End", "KP_End"},
    {NamedKey::Left, "Left", "KP_Left"},
    {NamedKey::Up, "Up", "KP_Up"},
    {NamedKey::Right, "Right", "KP_Right"},
    {NamedKey::Down, "Down", "KP_Down"},
    {NamedKey::Prior, "Prior", "KP_Prior"},
    {NamedKey::Next, "Next", "KP_Next"},
    {NamedKey::Shift_L, "Shift_L", ""},
    {NamedKey::Shift_R, "Shift_R", ""},
    {NamedKey::Control_L, "Control_L", ""},
    {NamedKey::Control_R, "Control_R", ""},
    {NamedKey::Alt_L, "Alt_L", ""},
    {NamedKey::Alt_R, "Alt_R", ""},
    {NamedKey::Meta_L, "Meta_L", ""},
    {NamedKey::Meta_R, "Meta_R", ""},
    {NamedKey::Super_L, "Super_L", ""},
    {NamedKey::Super_R, "Super_R", ""},
    {NamedKey::Hyper_L, "Hyper_L", ""},
    {NamedKey::Hyper_R, "Hyper_R", ""},
    {NamedKey::ISO_Level3_Shift, "ISO_Level3_Shift", ""},
    {NamedKey::Mode_switch, "Mode_switch", ""},
    {NamedKey::Caps_Lock, "Caps_Lock", ""},
    {NamedKey::Shift_Lock, "Shift_Lock", ""},
    {NamedKey::Num_Lock, "Num_Lock", ""},
    {NamedKey::Scroll_Lock, "Scroll_Lock", ""},
    {NamedKey::Menu, "Menu", ""},
    {NamedKey::Help, "Help", ""},
}};

// Num_Lock and Scroll_Lock are not listed, so they count as ordinary keys. The array size must
// match the names: a spare slot would hold an empty view, and an empty keysym would then pass as a
// modifier.
constexpr std::array<std::string_view, 16> MODIFIER_KEYSYMS = {
    "Shift_L",   "Shift_R",    "Control_L",        "Control_R",   "Alt_L",   "Alt_R",
    "Meta_L",    "Meta_R",     "Super_L",          "Super_R",     "Hyper_L", "Hyper_R",
    "Caps_Lock", "Shift_Lock", "ISO_Level3_Shift", "Mode_switch",
};

// 0xD7 is the multiplication sign, in the middle of the upper-case letters; 0xF7, the division
// sign, is left out of the lower-case range for the same reason.
bool is_upper_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }
bool is_lower_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7); }

// Case of the letters within ASCII and Latin-1, the only ones whose X11
// names tell the cases apart here. The lower-case letters without an
// upper case in Latin-1 (sharp s, y with diaeresis) keep their own.
char32_t letter_case(char32_t c, bool upper) {
    // Both alphabets keep their cases 0x20 apart: 'r' (0x72) becomes 'R' (0x52). Without the two
    // exceptions, 0xDF would turn into 0xBF, the inverted question mark, and 0xFF into 0xDF, sharp
    // s.
    if (upper && is_lower_letter(c) && c != 0xDF && c != 0xFF) return c - 0x20;
    if (!upper && is_upper_letter(c)) return c + 0x20;
    return c;
}

std::optional<std::string> character_name(char32_t c, const KeyModifierFlags& flags) {
    // Keypad names come before case folding and the word lists. A character with no keypad name
    // falls through and is named as on the main keys.
    if (flags.keypad) {
        if (c >= '0' && c <= '9') return "KP_" + std::string(1, static_cast<char>(c));
        switch (c) {
            case '.':
                return "KP_Decimal";
            case ',':
                return "KP_Separator";
            case '+':
                return "KP_Add";
            case '-':
                return "KP_Subtract";
            case '*':
                return "KP_Multiply";
            case '/':
                return "KP_Divide";
            case '=':
                return "KP_Equal";
            case ' ':
                return "KP_Space";
            default:
                break;
        }
    }
    // Shift alone decides the case, whichever case the toolkit gave. Other characters are
    // untouched: '1' with Shift stays "1", so the toolkit has to supply '!' itself.
    c = letter_case(c, flags.shift);
    if (c >= 0x20 && c <= 0x7E) return std::string(nth_name(ASCII_NAMES, c - 0x20));
    if (c >= 0xA0 && c <= 0xFF) return std::string(nth_name(LATIN1_NAMES, c - 0xA0));
    // Printable ASCII has already returned, so below 0xA0 only control characters are left.
    // Surrogates are not characters on their own and get no name either.
    if (c < 0xA0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
    char text[12];
    // U+0100 gives "U0100" and U+1F600 gives "U1F600". The longest result, "U10FFFF", takes 8
    // bytes with its terminator.
    std::snprintf(text, sizeof text, "U%04X", static_cast<unsigned>(c));
    return std::string(text);
}

// Holds the flags by reference, so it must not outlive them; keysym_name uses it within a single
// expression.
struct KeysymVisitor {
    const KeyModifierFlags& flags;

    std::optional<std::string> operator()(char32_t c) const { return character_name(c, flags); }
    std::optional<std::string> operator()(NamedKey key) const {
        for (const NamedKeyName& entry : NAMED_KEYS) {
            if (entry.key != key) continue;
            // An empty keypad name falls back to the plain one. Shift is not looked at here: Tab
            // with Shift is still "Tab", and only Backtab gives "ISO_Left_Tab".
            if (flags.keypad && !entry.keypad_name.empty()) return std::string(entry.keypad_name);
            return std::string(entry.name);
        }
        return std::nullopt;
    }
    std::optional<std::string> operator()(FunctionKey key) const {
        // Also refuses a default-constructed FunctionKey, whose number is 0.
        if (key.number < 1 || key.number > 35) return std::nullopt;
        return "F" + std::to_string(key.number);
    }
};

}  // namespace

std::vector<std::string> modifier_names(std::uint32_t state) {
    std::vector<std::string> names;
    if (state & KEY_STATE_CONTROL) names.emplace_back(HOTKEY_MOD_CONTROL);
    if (state & KEY_STATE_SHIFT) names.emplace_back(HOTKEY_MOD_SHIFT);
    // Either bit is enough, and both together still give one "Alt": state 0x2000D gives Control,
    // Shift, Alt.
    if (state & (KEY_STATE_ALT | KEY_STATE_MOD1)) names.emplace_back(HOTKEY_MOD_ALT);
    return names;
}

// The meta and keypad flags are not read, so they leave no trace in the state. Alt is reported as
// 0x20000, never as the Mod1 bit; Control with Alt gives 0x20004.
std::uint32_t modifier_state(const KeyModifierFlags& flags) {
    std::uint32_t state = 0;
    if (flags.control) state |= KEY_STATE_CONTROL;
    if (flags.shift) state |= KEY_STATE_SHIFT;
    if (flags.alt) state |= KEY_STATE_ALT;
    return state;
}

std::optional<std::string> keysym_name(const ToolkitKey& key, const KeyModifierFlags& flags) {
    return std::visit(KeysymVisitor{flags}, key);
}

// The comparison is exact and case-sensitive, so the name must be spelled as keysym_name gives it.
bool is_modifier_keysym(std::string_view keysym) {
    for (std::string_view name : MODIFIER_KEYSYMS) {
        if (keysym == name) return true;
    }
    return false;
}

}  // namespace qv
