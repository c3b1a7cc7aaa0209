#pragma once
// What the camera section does: each handler turns the operator's use of
// a widget into commands to the Program phone, and loading the phone's
// cached state moves the widgets without sending anything back. Works on
// the CameraModel and reaches the phone only through ProgramControl, so it
// needs no toolkit and never waits on the network.
// UI thread only.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "companion/sidebar/CameraModel.h"
#include "companion/switcher/ProgramControl.h"

namespace qv {

class CameraControl {
public:
    // `refresh_banks` runs at the end of every load of the controls.
    CameraControl(CameraModel& model, ProgramControl& program, std::function<void()> refresh_banks = {});

    // The handlers, one per widget.
    void on_zoom();
    void on_iso();
    void on_ae();
    void shutter_down();
    void shutter_up();
    void on_wb();
    void on_awb();
    void on_focus();
    void on_af();
    void on_torch();
    void camera(const std::string& lens);  // "UW", "MAIN", "TELE" or "FRONT"
    void cmd(const std::string& name) { _program.cmd(name); }

    // Loads the controls from a phone's cached state, in a fixed order; a
    // value that cannot be converted ends the load there (what was loaded
    // stays). The bank list is refreshed in every case.
    void sync_controls_from(const nlohmann::json& state);
    // The 3-second poll: "state" to a connected Program phone (never stacked
    // behind one still unanswered), then the controls loaded from its cache.
    void poll_control_state();

private:
    ProgramControl& _program;
    CameraModel& _m;
    std::function<void()> _refresh_banks;
};

// The shutter readout for a state: its angle ("ANGLE_180" gives "180°"),
// else 1/{speed} from its exposure in nanoseconds (halves round to the even
// neighbour), else "—".
std::string _format_shutter(const nlohmann::json& state);

}  // namespace qv
