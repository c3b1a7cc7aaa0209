#pragma once
// What a hotkey can do. Phone actions are sent to the Program phone as
// control commands named by the action id; companion actions act inside
// the switcher. The label is what the hotkey editor shows. ALL_ACTIONS is
// the phone actions followed by the companion actions, in this order.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace qv {

struct HotkeyAction {
    std::string_view id;
    std::string_view label;  // UTF-8
};

inline constexpr std::array<HotkeyAction, 20> PHONE_ACTIONS = {{
    {"record_toggle", "Record toggle"},
    {"stream_toggle", "RTMP Go Live"},
    {"zoom_in", "Zoom in"},
    {"zoom_out", "Zoom out"},
    {"torch_toggle", "Torch"},
    {"iso_up", "ISO +"},
    {"iso_down", "ISO \u2212"},  // a minus sign, not a hyphen
    {"shutter_up", "Shutter +"},
    {"shutter_down", "Shutter \u2212"},
    {"focus_up", "Focus +"},
    {"focus_down", "Focus \u2212"},
    {"lut_cycle", "Cycle LUT"},
    {"mute_toggle", "Monitor mute"},
    {"zebra_toggle", "Zebra"},
    {"peak_toggle", "Peaking"},
    {"false_toggle", "False color"},
    {"hist_toggle", "Histogram"},
    {"grid_toggle", "Grid"},
    {"ameter_toggle", "Audio meter"},
    {"studio_clear", "Clear Studio"},
}};

inline constexpr std::array<HotkeyAction, 5> COMPANION_ACTIONS = {{
    {"pgm_selected", "Cut selected \u2192 Program"},
    {"pgm_prev", "Previous Program phone"},
    {"pgm_next", "Next Program phone"},
    {"connect_selected", "Connect selected"},
    {"disconnect_selected", "Disconnect selected"},
}};

inline constexpr std::array<HotkeyAction, PHONE_ACTIONS.size() + COMPANION_ACTIONS.size()> ALL_ACTIONS = [] {
    std::array<HotkeyAction, PHONE_ACTIONS.size() + COMPANION_ACTIONS.size()> all{};
    std::size_t i = 0;
    for (const HotkeyAction& a : PHONE_ACTIONS) all[i++] = a;
    for (const HotkeyAction& a : COMPANION_ACTIONS) all[i++] = a;
    return all;
}();

// The action with this id, or null when the table lacks it (an id read
// from the hotkeys file may be any text).
constexpr const HotkeyAction* find_action(std::string_view id) {
    const auto it = std::find_if(ALL_ACTIONS.begin(), ALL_ACTIONS.end(),
                                 [&](const HotkeyAction& a) { return a.id == id; });
    return it == ALL_ACTIONS.end() ? nullptr : &*it;
}

}  // namespace qv
