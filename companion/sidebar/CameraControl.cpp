#include "companion/sidebar/CameraControl.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace qv {

namespace {

using json = nlohmann::json;

// The phone's values as the panel takes them: numbers as they are, texts
// that hold a whole decimal number read as one; anything else cannot be
// converted, which ends a load.
std::optional<double> as_fraction(const json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        try {
            std::size_t used = 0;
            const double d = std::stod(s, &used);
            if (used == s.size() && std::isfinite(d)) return d;
        } catch (...) {
        }
    }
    return std::nullopt;
}

std::optional<int> as_whole(const json& v) {
    if (v.is_number_integer()) {
        const long long n = v.get<long long>();
        if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int>(n);
        return std::nullopt;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Truncated, like any fraction made whole; one that no int holds
        // cannot be converted.
        if (std::isfinite(d) && d > INT32_MIN - 1.0 && d < INT32_MAX + 1.0) return static_cast<int>(d);
        return std::nullopt;
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
        if (i == s.size() || s.size() - i > 9) return std::nullopt;
        for (std::size_t k = i; k < s.size(); ++k) {
            if (s[k] < '0' || s[k] > '9') return std::nullopt;
        }
        return std::stoi(s);
    }
    return std::nullopt;
}

// Truth as the phone's values mean it: false, null, 0 and empty texts or
// lists are false, everything else true.
bool truth(const json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

const json* member(const json& state, const char* name) {
    if (!state.is_object()) return nullptr;
    const auto it = state.find(name);
    return it == state.end() ? nullptr : &*it;
}

// The exposure in nanoseconds as a whole number: absent, null, false, 0 and
// anything unreadable count as 0.
long long exposure_ns(const json& state) {
    const json* v = member(state, "exposure_ns");
    if (!v) return 0;
    if (v->is_number_integer()) return v->get<long long>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        return std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<long long>(d) : 0;
    }
    if (v->is_string()) {
        const std::string s = v->get<std::string>();
        if (s.empty() || s.size() > 18) return 0;
        for (char c : s) {
            if (c < '0' || c > '9') return 0;
        }
        return std::stoll(s);
    }
    return 0;
}

}  // namespace

std::string _format_shutter(const json& state) {
    if (const json* angle = member(state, "shutter_angle"); angle && angle->is_string()) {
        const std::string a = angle->get<std::string>();
        if (a.rfind("ANGLE_", 0) == 0) return a.substr(6) + "°";
        if (!a.empty()) return a;
    }
    const long long ns = exposure_ns(state);
    if (ns > 0) {
        // Halves go to the even neighbour: 400 ms is 1/2, not 1/3.
        const int saved = std::fegetround();
        std::fesetround(FE_TONEAREST);
        const double speed = std::nearbyint(1e9 / static_cast<double>(ns));
        std::fesetround(saved);
        return "1/" + std::to_string(std::max(1LL, static_cast<long long>(speed)));
    }
    return "—";
}

CameraControl::CameraControl(CameraModel& model, ProgramControl& program, std::function<void()> refresh_banks)
    : _program(program), _m(model), _refresh_banks(std::move(refresh_banks)) {}

// Sliders send the newest value only: while one is on its way, a newer
// position replaces the one still waiting, so a drag ends at the value where
// the slider stopped without a backlog behind it.

void CameraControl::on_zoom() { _program.cmd("set_zoom", {{"v", _m.zoom.get()}}, RequestKind::latest); }

void CameraControl::on_iso() {
    // Manual ISO leaves Auto here; the phone learns it from the value.
    _m.ae.set(false);
    _program.cmd("set_iso", {{"v", _m.iso.get()}}, RequestKind::latest);
}

void CameraControl::on_ae() { _program.cmd("ae", {{"v", _m.ae.get()}}); }

void CameraControl::shutter_down() {
    _m.ae.set(false);
    _program.cmd("shutter_down");
}

void CameraControl::shutter_up() {
    _m.ae.set(false);
    _program.cmd("shutter_up");
}

void CameraControl::on_wb() {
    // White balance is the one control that tells the phone Auto is off.
    if (_m.awb.get()) {
        _m.awb.set(false);
        _program.cmd("awb", {{"v", false}});
    }
    _program.cmd("set_wb", {{"v", _m.wb.get()}}, RequestKind::latest);
}

void CameraControl::on_awb() {
    _program.cmd("awb", {{"v", _m.awb.get()}});
    if (!_m.awb.get()) return;
    // Some phones take Auto and stay manual: read back what it really is.
    _program.request("state", nlohmann::ordered_json::object(), RequestKind::command,
                     [this](const ControlResult& r) {
                         if (!r.ok || !r.reply.is_object()) return;
                         if (const json* awb = member(r.reply, "awb")) _m.awb.set(truth(*awb));
                     });
}

void CameraControl::on_focus() {
    _m.af.set(false);
    _program.cmd("set_focus", {{"v", _m.focus.get()}}, RequestKind::latest);
}

void CameraControl::on_af() { _program.cmd("af", {{"v", _m.af.get()}}); }

void CameraControl::on_torch() { _program.cmd("torch", {{"v", _m.torch.get()}}); }

void CameraControl::camera(const std::string& lens) { _program.cmd("camera", {{"v", lens}}); }

void CameraControl::sync_controls_from(const json& state) {
    [&] {
        if (const json* v = member(state, "zoom")) {
            const auto z = as_fraction(*v);
            if (!z) return;
            _m.zoom.set(*z);
        }
        if (const json* v = member(state, "ae")) _m.ae.set(truth(*v));
        if (const json* v = member(state, "af")) _m.af.set(truth(*v));
        if (const json* v = member(state, "awb")) _m.awb.set(truth(*v));
        // A manual value is shown only while that setting is manual; the
        // Auto flags were loaded just above when the state had them.
        if (const json* v = member(state, "wb"); v && !_m.awb.get()) {
            const auto wb = as_whole(*v);
            if (!wb) return;
            _m.wb.set(*wb);
        }
        if (const json* v = member(state, "iso"); v && truth(*v) && !_m.ae.get()) {
            const auto iso = as_whole(*v);
            if (!iso) return;
            _m.iso.set(*iso);
        }
        if (const json* v = member(state, "focus"); v && !v->is_null() && !_m.af.get()) {
            const auto f = as_fraction(*v);
            if (!f) return;
            _m.focus.set(*f);
        }
        if (const json* v = member(state, "torch")) _m.torch.set(truth(*v));
        _m.shutter_label.set(_format_shutter(state));
    }();
    if (_refresh_banks) _refresh_banks();
}

void CameraControl::poll_control_state() {
    const auto client = _program.pgm_control();
    if (!client || !client->is_connected()) return;
    _program.request("state", nlohmann::ordered_json::object(), RequestKind::refresh,
                     [this](const ControlResult& r) {
                         // The reply is in the client's cache by now; a failed
                         // poll loads nothing and says nothing.
                         if (!r.ok) return;
                         if (const auto c = _program.pgm_control()) sync_controls_from(c->state());
                     });
}

}  // namespace qv
