/*
 * Finds the binding for a key press or pad event by scanning the list from the front, so an
 * earlier row hides a later one with the same input. Both searches return a copy, which stays
 * valid when the editor changes the list.
 */
#include "hotkeys/HotkeyMatch.h"

#include <algorithm>

namespace qv {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters of b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// Every name of `a` is in `b`. The lists hold a few names at most, so a
// plain scan beats building sets.
bool all_in(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::all_of(a.begin(), a.end(),
                       [&](const std::string& x) { return std::find(b.begin(), b.end(), x) != b.end(); });
}

// Both directions are needed: with one alone, a binding for Control+r would also fire on
// Control+Shift+r.
bool same_set(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return all_in(a, b) && all_in(b, a);
}

}  // namespace

std::optional<HotkeyBinding> match_key(const std::vector<HotkeyBinding>& bindings, std::string_view keysym,
                                       const std::vector<std::string>& mods) {
    for (const HotkeyBinding& b : bindings) {
        if (b.kind == HOTKEY_KIND_KEY && same_ignoring_case(b.keysym, keysym) && same_set(b.mods, mods))
            return b;
    }
    return std::nullopt;
}

std::optional<HotkeyBinding> match_pad(const std::vector<HotkeyBinding>& bindings, const PadEvent& event) {
    for (const HotkeyBinding& b : bindings) {
        // Checked first, so that an axis binding with a leftover button number does not answer a
        // button press.
        if (b.kind != event.kind) continue;
        if (event.kind == HOTKEY_KIND_PAD_BUTTON) {
            if (b.button == event.button.value_or(-1)) return b;
        } else if (event.kind == HOTKEY_KIND_PAD_AXIS) {
            if (b.axis == event.axis.value_or(-1) && b.direction == event.direction.value_or(1)) return b;
        }
    }
    return std::nullopt;
}

}  // namespace qv
