#pragma once
// The hotkeys file as text: parsing and writing without I/O, so that the
// reader can be fed any bytes (the file is edited by hand, copied between
// machines and may be cut short by a full disk). parse_hotkeys_file is the
// entry point for fuzzing the reader: no text may crash it, and what it
// accepts writes back to text it accepts again, as the same bindings.
// Any thread.
//
// Written layout (what write_hotkeys_file gives, and what the file holds
// after every save):
//
//   {
//     "bindings": [
//       {
//         "id": "hk-123456789-0042",
//         "action": "record_toggle",
//         "kind": "key",
//         "keysym": "r",
//         "mods": [
//           "Control"
//         ],
//         "button": 0,
//         "axis": 0,
//         "direction": 1,
//         "threshold": 0.55
//       }
//     ]
//   }
//
// Two spaces per level, every member and element on a line of its own,
// ": " after a key, an empty array as "[]", text outside ASCII as \uXXXX
// escapes (lower-case hex, surrogate pairs beyond U+FFFF), no line break
// after the closing brace. Reading accepts any JSON layout.
#include <string>
#include <string_view>
#include <vector>

#include "hotkeys/HotkeyBinding.h"

namespace qv {

struct HotkeysFileParse {
    bool ok = false;                      // false: the text is damaged and must not be used
    std::string error;                    // why, when not ok
    std::vector<HotkeyBinding> bindings;  // when ok: in file order, possibly none
};

// Longest text read as a hotkeys file; a longer one counts as damaged.
inline constexpr std::size_t HOTKEYS_FILE_MAX_BYTES = 16u << 20;

// Reads the text of a hotkeys file. A missing or null member takes its
// default: "action" "record_toggle", "kind" "key", "keysym" empty, "mods"
// empty, "button" 0, "axis" 0, "direction" 1, "threshold" 0.55; a
// "direction" or "threshold" of 0 also takes its default. A missing, null
// or empty "id" is left empty here (the store gives it a fresh one). No
// "bindings" member counts as no bindings.
//
// Not ok, with nothing taken from the text: text that is not one JSON
// value in UTF-8 (a byte order mark is allowed), a top level that is not
// an object, "bindings" that is not an array, an element that is not an
// object, a member of the wrong type ("action", "kind", "keysym" and each
// of "mods" must be text; "button", "axis" and "direction" whole numbers
// that fit an int, written with or without a fraction of zero; "threshold"
// a number), nesting deeper than the layout above needs, or more than
// HOTKEYS_FILE_MAX_BYTES.
HotkeysFileParse parse_hotkeys_file(std::string_view text);

// The file's text for these bindings, in the layout above. Text that is
// not valid UTF-8 is written with each bad byte as U+FFFD; a threshold that
// is not finite, which JSON cannot carry, is written as 0.55.
std::string write_hotkeys_file(const std::vector<HotkeyBinding>& bindings);

}  // namespace qv
