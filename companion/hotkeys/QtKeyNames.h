#pragma once
// A Qt key press as the bindings name it: the key by its X11 keysym name,
// the modifiers by "Control", "Shift" and "Alt", whatever platform Qt runs
// on. A thin table from Qt's key codes onto the hotkeys library's key
// rules. UI thread (pure, but it takes Qt's types).
#include <Qt>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// Nothing for a key that has no keysym name (an unknown key code).
std::optional<std::string> keysym_of(int qt_key, Qt::KeyboardModifiers modifiers);

// The modifier names of the press; the keypad flag is not a modifier.
std::vector<std::string> modifier_names_of(Qt::KeyboardModifiers modifiers);

}  // namespace qv
