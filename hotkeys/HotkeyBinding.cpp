/*
 * Words a binding's input for display, choosing the form by kind alone, so values left in the
 * other kinds' fields do not show.
 */
#include "hotkeys/HotkeyBinding.h"

namespace qv {

std::string label_for(const HotkeyBinding& binding) {
    if (binding.kind == HOTKEY_KIND_KEY) {
        std::string label;
        for (const std::string& mod : binding.mods) label += mod + "+";
        label += binding.keysym.empty() ? std::string("\u2014") : binding.keysym;
        return label;
    }
    if (binding.kind == HOTKEY_KIND_PAD_BUTTON) return "Pad button " + std::to_string(binding.button);
    // Axis 2 with direction -1 gives "Pad axis 2−".
    return "Pad axis " + std::to_string(binding.axis) + (binding.direction >= 0 ? "+" : "\u2212");
}

}  // namespace qv
