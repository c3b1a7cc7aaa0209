#pragma once
// What the gamepad poller reports: a button pressed, or an axis pushed past
// the firing point one way. No event says which gamepad it came from: all
// gamepads share one space of button and axis numbers. A plain value; it
// travels from the poller thread to the UI thread by copy.
#include <optional>
#include <string>
#include <string_view>

#include "hotkeys/HotkeyBinding.h"

namespace qv {

struct PadEvent {
    std::string kind;                 // HOTKEY_KIND_PAD_BUTTON or HOTKEY_KIND_PAD_AXIS
    std::optional<int> button;        // for "pad_button": the button's number as SDL gives it
    std::optional<int> axis;          // for "pad_axis": the axis's number as SDL gives it
    std::optional<int> direction;     // for "pad_axis": 1 for a value of 0 or more, -1 below 0
    std::optional<double> threshold;  // for "pad_axis": always HOTKEY_AXIS_THRESHOLD

    static PadEvent button_press(int button) {
        PadEvent e;
        e.kind = std::string(HOTKEY_KIND_PAD_BUTTON);
        e.button = button;
        return e;
    }
    static PadEvent axis_push(int axis, int direction) {
        PadEvent e;
        e.kind = std::string(HOTKEY_KIND_PAD_AXIS);
        e.axis = axis;
        e.direction = direction;
        e.threshold = HOTKEY_AXIS_THRESHOLD;
        return e;
    }

    bool operator==(const PadEvent&) const = default;
};

}  // namespace qv
