#pragma once
// Which binding a key press or a pad event triggers: the first that fits,
// in list order. Pure functions; the UI thread calls them with the store's
// bindings.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hotkeys/HotkeyBinding.h"
#include "hotkeys/PadEvent.h"

namespace qv {

// The first binding of kind "key" whose key name equals `keysym` ignoring
// the case of ASCII letters, and whose modifier names, taken as a set
// (order and repetition do not count), equal `mods` taken as a set.
std::optional<HotkeyBinding> match_key(const std::vector<HotkeyBinding>& bindings, std::string_view keysym,
                                       const std::vector<std::string>& mods);

// The first binding of the event's kind that fits it: for "pad_button"
// the same button (a missing one counts as -1); for "pad_axis" the same
// axis (missing: -1) and direction (missing: 1). The threshold is not
// compared. Events of any other kind match nothing.
std::optional<HotkeyBinding> match_pad(const std::vector<HotkeyBinding>& bindings, const PadEvent& event);

}  // namespace qv
