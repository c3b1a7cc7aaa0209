// Key names and modifier names as the bindings hold them.
#include <gtest/gtest.h>

#include <set>

#include "hotkeys/KeyNames.h"

namespace qv {
namespace {

using Names = std::vector<std::string>;

// The order of the names is fixed and doesn't follow the bits: 0x1 | 0x4 gives Control first,
// though Shift is the lower bit. Two bits stand for Alt, 0x8 and 0x20000, and 0x20008 with both
// set must give the name once. Other bits add nothing, so a state with all 32 bits set yields the
// same three names as 0x1 | 0x4 | 0x8.
TEST(KeyNames, TheModifierRule) {
    struct Row {
        std::uint32_t state;
        Names names;
    };
    const std::vector<Row> rows = {
        {0, {}},
        {0x4, {"Control"}},
        {0x1, {"Shift"}},
        {0x8, {"Alt"}},
        {0x20000, {"Alt"}},
        {0x20008, {"Alt"}},
        {0x1 | 0x4, {"Control", "Shift"}},
        {0x1 | 0x4 | 0x8, {"Control", "Shift", "Alt"}},
        {0x2, {}},                        // Caps Lock
        {0x10, {}},                       // Num Lock
        {0x2 | 0x10 | 0x100 | 0x40, {}},  // Caps Lock, Num Lock, a mouse button, Super
        {0xFFFFFFFF, {"Control", "Shift", "Alt"}},
    };
    // Printed in hex, so a failing state reads as it does in the table.
    for (const Row& row : rows) EXPECT_EQ(modifier_names(row.state), row.names) << std::hex << row.state;
}

// The toolkit's flags reach the same names; the keypad and Meta flags
// never count.
TEST(KeyNames, ToolkitFlagsMapToTheThreeNames) {
    struct Row {
        KeyModifierFlags flags;
        Names names;
    };
    const std::vector<Row> rows = {
        {{}, {}},
        {{.control = true}, {"Control"}},
        {{.control = true, .keypad = true}, {"Control"}},
        {{.keypad = true}, {}},
        {{.meta = true}, {}},
        {{.control = true, .shift = true, .alt = true, .meta = true, .keypad = true},
         {"Control", "Shift", "Alt"}},
        {{.shift = true}, {"Shift"}},
        {{.alt = true}, {"Alt"}},
    };
    // The flags go through modifier_state first and its result is then named, so a change of bits
    // in only one of the two functions fails here.
    for (const Row& row : rows) EXPECT_EQ(modifier_names(modifier_state(row.flags)), row.names);
}

// For letters the Shift flag decides the case, not the character passed in. The keypad flag
// selects a KP_ name where the key has one and is otherwise ignored, as with Escape and F2.
TEST(KeyNames, KeysymNames) {
    const KeyModifierFlags none{};
    const KeyModifierFlags shift{.shift = true};
    const KeyModifierFlags keypad{.keypad = true};
    // Control must not alter a name: with these flags '0' is still "KP_0", and 'R', which has no
    // keypad name, is still "r".
    const KeyModifierFlags control_keypad{.control = true, .keypad = true};
    struct Row {
        ToolkitKey key;
        KeyModifierFlags flags;
        // Empty means that the key has no name, which differs from a name that is an empty string.
        std::optional<std::string> name;
    };
    // The rows sit on the edges of each rule. U+00DF has no upper case form in Latin-1, so Shift
    // leaves it "ssharp". Past Latin-1 the name is U and the code point in hex, as in "U0439" or
    // "U1F600". Surrogates and values above 0x10FFFF are not characters and get no name. Function
    // key 35 has a name, while 0 and 36 have none.
    const std::vector<Row> rows = {
        // Letters: lower case, upper with Shift, whatever case the toolkit gives.
        {U'R', none, "r"},
        {U'r', none, "r"},
        {U'R', shift, "R"},
        {U'r', shift, "R"},
        {U'R', control_keypad, "r"},
        {U'\u00c9', none, "eacute"},
        {U'\u00e9', shift, "Eacute"},
        {U'\u00df', shift, "ssharp"},
        {U'\u00ff', none, "ydiaeresis"},
        // Other characters by their X11 names.
        {U' ', none, "space"},
        {U'!', shift, "exclam"},
        {U'1', none, "1"},
        {U'-', none, "minus"},
        {U'[', none, "bracketleft"},
        {U'~', none, "asciitilde"},
        {U'\u00a3', none, "sterling"},
        {U'\u00d7', shift, "multiply"},
        {U'\u00f7', none, "division"},
        {U'\u20ac', none, "U20AC"},
        {U'\u0439', none, "U0439"},
        {U'\U0001F600', none, "U1F600"},
        // No name.
        {U'\0', none, std::nullopt},
        {U'\x1b', none, std::nullopt},
        {U'\x7f', none, std::nullopt},
        {U'\x85', none, std::nullopt},
        {static_cast<char32_t>(0xD800), none, std::nullopt},
        {static_cast<char32_t>(0x110000), none, std::nullopt},
        // The keypad.
        {U'1', keypad, "KP_1"},
        {U'0', control_keypad, "KP_0"},
        {U'.', keypad, "KP_Decimal"},
        {U',', keypad, "KP_Separator"},
        {U'+', keypad, "KP_Add"},
        {U'-', keypad, "KP_Subtract"},
        {U'*', keypad, "KP_Multiply"},
        {U'/', keypad, "KP_Divide"},
        {U'=', keypad, "KP_Equal"},
        {U' ', keypad, "KP_Space"},
        {NamedKey::Enter, none, "KP_Enter"},
        {NamedKey::Enter, keypad, "KP_Enter"},
        {NamedKey::Return, none, "Return"},
        {NamedKey::Right, none, "Right"},
        {NamedKey::Right, keypad, "KP_Right"},
        {NamedKey::Prior, keypad, "KP_Prior"},
        {NamedKey::Next, none, "Next"},
        {NamedKey::Clear, keypad, "KP_Begin"},
        {NamedKey::Clear, none, "Clear"},
        {NamedKey::Escape, keypad, "Escape"},
        {NamedKey::Backtab, shift, "ISO_Left_Tab"},
        {NamedKey::Control_L, none, "Control_L"},
        {NamedKey::ISO_Level3_Shift, none, "ISO_Level3_Shift"},
        // Function keys.
        {FunctionKey{2}, none, "F2"},
        {FunctionKey{2}, keypad, "F2"},
        {FunctionKey{35}, shift, "F35"},
        {FunctionKey{0}, none, std::nullopt},
        {FunctionKey{36}, none, std::nullopt},
    };
    // Counted by index, as the row number, from 0, is what identifies a failing row in the
    // message.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(keysym_name(rows[i].key, rows[i].flags), rows[i].name) << "row " << i;
    }
}

// Every printable character of ASCII and Latin-1 has a name of its own:
// one word, the digits and ASCII letters by themselves.
TEST(KeyNames, EveryLatin1CharacterHasItsOwnName) {
    // Equal names collapse in the set, so its size matches the count only if no two characters
    // share a name.
    std::set<std::string> names;
    int count = 0;
    for (char32_t c = 0x20; c <= 0xFF; ++c) {
        // Leaves out DEL and the control characters 0x80 to 0x9F, which are not printable.
        if (c >= 0x7F && c < 0xA0) continue;
        // Upper case letters come out in lower case without Shift.
        const KeyModifierFlags flags{.shift = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE)};
        // Without Shift 'A' would come out as "a" and clash with the real 'a' in the set. The
        // range 0xC0 to 0xDE also takes in the multiplication sign 0xD7, which is no letter and
        // keeps its name under Shift.
        const std::optional<std::string> name = keysym_name(c, flags);
        // Must be an ASSERT, since the lines below dereference the name.
        ASSERT_TRUE(name) << static_cast<unsigned>(c);
        EXPECT_FALSE(name->empty());
        EXPECT_EQ(name->find(' '), std::string::npos) << *name;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            EXPECT_EQ(*name, std::string(1, static_cast<char>(c)));
        }
        names.insert(*name);
        ++count;
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(count));
    // 0x20 to 0x7E are 95 characters and 0xA0 to 0xFF are 96, so the loop has to name 191. This
    // catches a loop that skips too much, which the size check alone would pass.
    EXPECT_EQ(count, 95 + 96);
}

TEST(KeyNames, ModifierKeysAlone) {
    for (const char* name :
         {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L", "Meta_R", "Super_L",
          "Super_R", "Hyper_L", "Hyper_R", "ISO_Level3_Shift", "Mode_switch", "Caps_Lock", "Shift_Lock"}) {
        EXPECT_TRUE(is_modifier_keysym(name)) << name;
    }
    // Only whole names in the exact case count: "Control" names a modifier but no key, and
    // "control_l" differs in case. Num_Lock is not a modifier key here, although Caps_Lock and
    // Shift_Lock are.
    for (const char* name : {"r", "R", "F2", "Right", "Num_Lock", "KP_Enter", "Control", "", "control_l"}) {
        EXPECT_FALSE(is_modifier_keysym(name)) << name;
    }
    // Every named modifier key reports itself as one.
    for (NamedKey key : {NamedKey::Shift_L, NamedKey::Control_R, NamedKey::Alt_L, NamedKey::Super_R,
                         NamedKey::Caps_Lock, NamedKey::Mode_switch}) {
        // Takes the name from keysym_name, so the spelling there and in is_modifier_keysym has to
        // agree.
        EXPECT_TRUE(is_modifier_keysym(*keysym_name(key, {})));
    }
}

}  // namespace
}  // namespace qv
