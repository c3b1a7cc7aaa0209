/*
 * Models a phone camera's settings and turns one JSON request into one JSON reply. `handle_line`
 * parses the text and `handle` finds the command in a table of small handlers that check their
 * arguments, change `_cam` or `_banks` and name the members to report. Snapshots from
 * `state_members` before and after the handler show what else changed, and those members join the
 * reply. Nothing here locks: ControlServer makes its calls under its own state lock. `wander`
 * changes the same settings without a request.
 */
#include "tools/phone_sim/ControlState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>

namespace qv::sim {
namespace {

using json = nlohmann::json;

// Must stay in ascending order: iso_up and iso_down find the neighbouring step by binary search.
constexpr std::array<int, 19> ISO_STEPS = {50,  64,  80,  100,  125,  160,  200,  250,  320, 400,
                                           500, 640, 800, 1000, 1250, 1600, 2000, 2500, 3200};
// Slowest first, so "shutter_up" (a shorter exposure) moves to the right.
constexpr std::array<int, 14> SPEED_DENOMINATORS = {24,  25,  30,  48,   50,   60,   100,
                                                    120, 250, 500, 1000, 2000, 4000, 8000};
struct Angle {
    double degrees;
    const char* text;
};
// Widest first, so a higher index means a shorter exposure, as in SPEED_DENOMINATORS, and
// shutter_up can add 1 in either mode. `text` is what clients see; `degrees` feeds the exposure
// time.
constexpr std::array<Angle, 7> ANGLES = {{{360, "ANGLE_360"},
                                          {270, "ANGLE_270"},
                                          {180, "ANGLE_180"},
                                          {172.8, "172.8"},
                                          {144, "ANGLE_144"},
                                          {90, "ANGLE_90"},
                                          {45, "ANGLE_45"}}};
constexpr const char* LENSES[] = {"UW", "MAIN", "TELE", "FRONT"};

// Rounds to hundredths by division, so 0.45 comes out as the literal 0.45.
double hundredths(double v) { return std::round(v * 100.0) / 100.0; }

// Argument readers: each returns the value or sets `error` to a message
// naming the command and the argument.
std::optional<double> arg_number(const json& req, const char* key, const std::string& cmd,
                                 std::string& error) {
    auto it = req.find(key);
    if (it == req.end() || !it->is_number()) {
        error = cmd + ": " + key + " must be a number";
        return std::nullopt;
    }
    return it->get<double>();
}

// A number written as 5.0 is parsed as floating point and refused. Large unsigned values are
// capped before the cast, which could otherwise turn them negative: 10000000000 becomes
// 1000000000, and set_iso then clamps that to 3200. Negative values pass through for the caller to
// clamp.
std::optional<long long> arg_whole(const json& req, const char* key, const std::string& cmd,
                                   std::string& error) {
    auto it = req.find(key);
    if (it == req.end() || !(it->is_number_integer() || it->is_number_unsigned())) {
        error = cmd + ": " + key + " must be a whole number";
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto u = it->get<unsigned long long>();
        return u > 1'000'000'000ULL ? 1'000'000'000LL : static_cast<long long>(u);
    }
    return it->get<long long>();
}

std::optional<bool> arg_bool(const json& req, const char* key, const std::string& cmd, std::string& error) {
    auto it = req.find(key);
    if (it == req.end() || !it->is_boolean()) {
        error = cmd + ": " + key + " must be true or false";
        return std::nullopt;
    }
    return it->get<bool>();
}

std::optional<std::string> arg_text(const json& req, const char* key, const std::string& cmd,
                                    std::string& error) {
    auto it = req.find(key);
    if (it == req.end() || !it->is_string()) {
        error = cmd + ": " + key + " must be a text";
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Clamps at full width before narrowing, so a value beyond int's range ends at the nearer bound
// and does not wrap.
int clamp_int(long long v, int lo, int hi) { return static_cast<int>(std::clamp<long long>(v, lo, hi)); }

}  // namespace

ControlState::ControlState(ControlSettings settings) : _settings(std::move(settings)) {
    // `_exposure_ns` divides by this rate in angle mode, so it must be above zero.
    if (_settings.fps <= 0) _settings.fps = 30;
    // The index has no meaning without the mode: it points into ANGLES when shutter_angles is set
    // and into SPEED_DENOMINATORS otherwise. The mode must therefore not change while an index is
    // kept.
    _cam.shutter_index = _settings.shutter_angles ? 2 /* 180° */ : 5 /* 1/60 */;
    _banks = {
        {"bank-welcome", "TEXT", "Welcome title", json::object()},
        {"bank-logo", "IMAGE", "Station logo", json::object()},
        {"bank-intro", "VIDEO", "Intro clip", json::object()},
    };
}

int ControlState::_shutter_steps() const {
    return static_cast<int>(_settings.shutter_angles ? ANGLES.size() : SPEED_DENOMINATORS.size());
}

std::string ControlState::_shutter_angle_text() const {
    return _settings.shutter_angles ? ANGLES[_cam.shutter_index].text : "";
}

// An angle is the share of the frame time that is exposed. 180 degrees at 30 frames per second
// gives 0.5 / 30 s, or 16666667 ns, the same as the 1/60 entry of the speed table, where the frame
// rate plays no part.
long long ControlState::_exposure_ns() const {
    if (_settings.shutter_angles) {
        return std::llround(ANGLES[_cam.shutter_index].degrees / 360.0 / _settings.fps * 1e9);
    }
    return std::llround(1e9 / SPEED_DENOMINATORS[_cam.shutter_index]);
}

// Serves both as the reply to "state" and as the snapshot that `handle` compares. A setting left
// out here would not be noticed as changed and could not be named in a handler's `members`. The
// order of insertion is the order in the reply.
ordered_json ControlState::state_members() const {
    ordered_json s = ordered_json::object();
    s["zoom"] = _cam.zoom;
    s["iso"] = _cam.iso;
    s["wb"] = _cam.wb;
    s["focus"] = _cam.focus;
    s["ae"] = _cam.ae;
    s["awb"] = _cam.awb;
    s["af"] = _cam.af;
    s["torch"] = _cam.torch;
    s["camera"] = _cam.camera;
    s["shutter_angle"] = _shutter_angle_text();
    s["exposure_ns"] = _exposure_ns();
    s["recording"] = _cam.recording;
    s["streaming"] = _cam.streaming;
    s["monitor_muted"] = _cam.monitor_muted;
    s["lut"] = std::string(LUT_NAMES[_cam.lut_index]);
    s["zebra"] = _cam.zebra;
    s["peaking"] = _cam.peaking;
    s["false_color"] = _cam.false_color;
    s["histogram"] = _cam.histogram;
    s["grid"] = _cam.grid;
    s["audio_meter"] = _cam.audio_meter;
    if (_cam.studio_active) {
        s["studio_active"] = *_cam.studio_active;
    } else {
        s["studio_active"] = nullptr;
    }
    s["device_name"] = _settings.device_name;
    return s;
}

std::string ControlState::reply_line(const ordered_json& reply) {
    return reply.dump(-1, ' ', true, ordered_json::error_handler_t::replace) + "\n";
}

ControlOutcome ControlState::_fail(std::string cmd, std::string error) const {
    ControlOutcome out;
    out.cmd = std::move(cmd);
    out.reply = ordered_json::object();
    out.reply["ok"] = false;
    out.reply["error"] = std::move(error);
    return out;
}

// Failures found before a command name is known carry an empty `cmd`, which ControlServer logs as
// null. Parsing without exceptions turns bad JSON into an ordinary error reply.
ControlOutcome ControlState::handle_line(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return _fail("", "empty request");
    json req = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (req.is_discarded()) return _fail("", "bad request: not JSON");
    return handle(req);
}

ControlOutcome ControlState::handle(const json& req) {
    if (!req.is_object()) return _fail("", "bad request: not a JSON object");
    auto cmd_it = req.find("cmd");
    if (cmd_it == req.end() || !cmd_it->is_string()) return _fail("", "bad request: no \"cmd\" text");
    const std::string cmd = cmd_it->get<std::string>();
    // Checked before the table, so a refused command changes nothing, and a name on the list gets
    // this answer even if no such command exists.
    if (std::find(_settings.refused.begin(), _settings.refused.end(), cmd) != _settings.refused.end()) {
        return _fail(cmd, cmd + ": refused by the phone");
    }

    // Each handler changes the state and returns an error text ("" on
    // success) plus the members its reply always carries; members it
    // changed are added to the reply as well.
    struct Result {
        std::string error;
        // Holds bare pointers, so the names must outlive the handler; string literals do.
        std::vector<const char*> members;
    };
    using Handler = std::function<Result()>;
    std::string error;
    bool keyframe = false;
    std::optional<ordered_json> extra;  // members a command returns besides state

    // The returned handler keeps a reference to the `_cam` member itself, not to the parameter, so
    // it stays valid after this helper returns. `member` is copied because the parameter is gone
    // by then.
    auto toggle = [&](bool& flag, const char* member) -> Handler {
        return [&flag, member] {
            flag = !flag;
            return Result{"", {member}};
        };
    };
    auto set_flag = [&](bool& flag, const char* member) -> Handler {
        return [&flag, member, &req, &cmd, &error] {
            const auto v = arg_bool(req, "v", cmd, error);
            if (!v) return Result{error, {}};
            flag = *v;
            return Result{"", {member}};
        };
    };

    // Built anew for each request because the handlers capture this call's `req`, `cmd`, `error`
    // and `extra`; a static table would be left with dangling references after the first call.
    const std::map<std::string, Handler> table = {
        {"state",
         [&] {
             extra = state_members();
             return Result{};
         }},
        {"request_keyframe",
         [&] {
             keyframe = true;
             return Result{};
         }},
        {"set_zoom",
         [&] {
             const auto v = arg_number(req, "v", cmd, error);
             if (!v) return Result{error, {}};
             _cam.zoom = std::clamp(*v, 1.0, 10.0);
             return Result{"", {"zoom"}};
         }},
        {"set_iso",
         [&] {
             const auto v = arg_whole(req, "v", cmd, error);
             if (!v) return Result{error, {}};
             // Out-of-range values are clamped, not refused, and the reply shows the value in
             // force. Values between the entries of ISO_STEPS are kept. Setting a value by hand
             // also ends automatic exposure.
             _cam.iso = clamp_int(*v, 50, 3200);
             _cam.ae = false;
             return Result{"", {"iso", "ae"}};
         }},
        {"set_wb",
         [&] {
             const auto v = arg_whole(req, "v", cmd, error);
             if (!v) return Result{error, {}};
             _cam.wb = clamp_int(*v, 2000, 10000);
             _cam.awb = false;
             return Result{"", {"wb", "awb"}};
         }},
        {"set_focus",
         [&] {
             const auto v = arg_number(req, "v", cmd, error);
             if (!v) return Result{error, {}};
             _cam.focus = std::clamp(*v, 0.0, 1.0);
             _cam.af = false;
             return Result{"", {"focus", "af"}};
         }},
        {"ae", set_flag(_cam.ae, "ae")},
        {"awb",
         [&] {
             const auto v = arg_bool(req, "v", cmd, error);
             if (!v) return Result{error, {}};
             // Without support for it the request still succeeds, but the flag stays false and the
             // reply says so.
             _cam.awb = *v && !_settings.awb_unsupported;
             return Result{"", {"awb"}};
         }},
        {"af", set_flag(_cam.af, "af")},
        {"torch", set_flag(_cam.torch, "torch")},
        {"torch_toggle", toggle(_cam.torch, "torch")},
        {"camera",
         [&] {
             const auto v = arg_text(req, "v", cmd, error);
             if (!v) return Result{error, {}};
             if (std::find(std::begin(LENSES), std::end(LENSES), *v) == std::end(LENSES)) {
                 return Result{"camera: unknown lens " + *v, {}};
             }
             _cam.camera = *v;
             return Result{"", {"camera"}};
         }},
        {"zoom_in",
         [&] {
             // Steps that pass the limit stop at it: 9.8 goes to 10.0, not 10.3.
             _cam.zoom = std::min(10.0, hundredths(_cam.zoom + 0.5));
             return Result{"", {"zoom"}};
         }},
        {"zoom_out",
         [&] {
             _cam.zoom = std::max(1.0, hundredths(_cam.zoom - 0.5));
             return Result{"", {"zoom"}};
         }},
        {"iso_up",
         [&] {
             // Finds the first step above the current value, which need not be a step itself: 450
             // goes to 500, and 500 to 640. At 3200 the value stays, yet automatic exposure is
             // still turned off.
             auto it = std::upper_bound(ISO_STEPS.begin(), ISO_STEPS.end(), _cam.iso);
             if (it != ISO_STEPS.end()) _cam.iso = *it;
             _cam.ae = false;
             return Result{"", {"iso", "ae"}};
         }},
        {"iso_down",
         [&] {
             // Finds the first step not below the current value and takes the one before it: both
             // 450 and 500 go to 400. At 50 there is none before, so the value stays.
             auto it = std::lower_bound(ISO_STEPS.begin(), ISO_STEPS.end(), _cam.iso);
             if (it != ISO_STEPS.begin()) _cam.iso = *std::prev(it);
             _cam.ae = false;
             return Result{"", {"iso", "ae"}};
         }},
        {"shutter_up",
         [&] {
             _cam.shutter_index = std::min(_cam.shutter_index + 1, _shutter_steps() - 1);
             _cam.ae = false;
             return Result{"", {"shutter_angle", "exposure_ns", "ae"}};
         }},
        {"shutter_down",
         [&] {
             _cam.shutter_index = std::max(_cam.shutter_index - 1, 0);
             _cam.ae = false;
             return Result{"", {"shutter_angle", "exposure_ns", "ae"}};
         }},
        {"focus_up",
         [&] {
             // Rounding removes binary residue, so that 0.1 + 0.05 gives 0.15 and not
             // 0.15000000000000002, and repeated steps do not drift.
             _cam.focus = std::min(1.0, hundredths(_cam.focus + 0.05));
             _cam.af = false;
             return Result{"", {"focus", "af"}};
         }},
        {"focus_down",
         [&] {
             _cam.focus = std::max(0.0, hundredths(_cam.focus - 0.05));
             _cam.af = false;
             return Result{"", {"focus", "af"}};
         }},
        {"record_toggle", toggle(_cam.recording, "recording")},
        {"stream_toggle", toggle(_cam.streaming, "streaming")},
        {"mute_toggle", toggle(_cam.monitor_muted, "monitor_muted")},
        {"lut_cycle",
         [&] {
             _cam.lut_index = (_cam.lut_index + 1) % static_cast<int>(std::size(LUT_NAMES));
             return Result{"", {"lut"}};
         }},
        {"zebra_toggle", toggle(_cam.zebra, "zebra")},
        {"peak_toggle", toggle(_cam.peaking, "peaking")},
        {"false_toggle", toggle(_cam.false_color, "false_color")},
        {"hist_toggle", toggle(_cam.histogram, "histogram")},
        {"grid_toggle", toggle(_cam.grid, "grid")},
        {"ameter_toggle", toggle(_cam.audio_meter, "audio_meter")},
        {"studio_clear",
         [&] {
             _cam.studio_active.reset();
             return Result{"", {"studio_active"}};
         }},
        {"studio_banks",
         [&] {
             ordered_json list = ordered_json::array();
             for (const StudioBank& b : _banks) {
                 ordered_json e = ordered_json::object();
                 e["kind"] = b.kind;
                 e["name"] = b.name;
                 e["id"] = b.id;
                 list.push_back(std::move(e));
             }
             extra = ordered_json::object();
             (*extra)["banks"] = std::move(list);
             return Result{};
         }},
        {"studio_bank",
         [&] {
             const auto id = arg_text(req, "id", cmd, error);
             if (!id) return Result{error, {}};
             auto it =
                 std::find_if(_banks.begin(), _banks.end(), [&](const StudioBank& b) { return b.id == *id; });
             if (it == _banks.end()) return Result{"studio_bank: unknown bank " + *id, {}};
             _cam.studio_active = *id;
             return Result{"", {"studio_active"}};
         }},
        {"studio_save_bank",
         [&] {
             // `bank` is a string that itself holds a JSON object, hence the second parse below.
             // Every check comes before the first change to `_banks` or `_cam`, so a failed save
             // leaves both as they were.
             const auto text = arg_text(req, "bank", cmd, error);
             if (!text) return Result{error, {}};
             bool cue = false;
             if (req.contains("cue")) {
                 const auto c = arg_bool(req, "cue", cmd, error);
                 if (!c) return Result{error, {}};
                 cue = *c;
             }
             json record = json::parse(*text, nullptr, false);
             if (record.is_discarded() || !record.is_object()) {
                 return Result{"studio_save_bank: bank must hold a JSON object", {}};
             }
             auto id_it = record.find("id");
             auto name_it = record.find("name");
             if (id_it == record.end() || !id_it->is_string() || id_it->get<std::string>().empty()) {
                 return Result{"studio_save_bank: bank needs an \"id\" text", {}};
             }
             if (name_it == record.end() || !name_it->is_string()) {
                 return Result{"studio_save_bank: bank needs a \"name\" text", {}};
             }
             StudioBank bank;
             bank.id = id_it->get<std::string>();
             bank.name = name_it->get<std::string>();
             // A missing kind, or one that is not a text, falls back to "TEXT" and is no error,
             // unlike a bad id or name.
             auto kind_it = record.find("kind");
             bank.kind =
                 (kind_it != record.end() && kind_it->is_string()) ? kind_it->get<std::string>() : "TEXT";
             // The iterators above point into `record`, so its id, name and kind must be copied
             // out before this move.
             bank.record = std::move(record);
             auto same = std::find_if(_banks.begin(), _banks.end(),
                                      [&](const StudioBank& b) { return b.id == bank.id; });
             // A known id is replaced in place, keeping its position in the list, and this works
             // even when the list is full. The limit applies to new ids alone.
             if (same != _banks.end()) {
                 *same = bank;
             } else if (_banks.size() >= MAX_BANKS) {
                 return Result{"studio_save_bank: too many banks", {}};
             } else {
                 _banks.push_back(bank);
             }
             if (cue) _cam.studio_active = bank.id;
             extra = ordered_json::object();
             (*extra)["id"] = bank.id;
             (*extra)["name"] = bank.name;
             return Result{"", cue ? std::vector<const char*>{"studio_active"} : std::vector<const char*>{}};
         }},
    };

    auto it = table.find(cmd);
    if (it == table.end()) return _fail(cmd, "unknown command: " + cmd);

    // Must be taken before the handler runs, or the comparison below would find no differences.
    const ordered_json before = state_members();
    const Result r = it->second();
    if (!r.error.empty()) return _fail(cmd, r.error);

    ControlOutcome out;
    out.cmd = cmd;
    out.request_keyframe = keyframe;
    out.reply = ordered_json::object();
    out.reply["ok"] = true;
    if (extra) {
        for (auto& [k, v] : extra->items()) out.reply[k] = v;
    }
    const ordered_json after = state_members();
    for (auto& [k, v] : after.items()) {
        // Members the handler named are sent even when unchanged: iso_up at 3200 still returns
        // `iso` and `ae`. Other members are added only if their value differs from the earlier
        // snapshot.
        const bool primary =
            std::any_of(r.members.begin(), r.members.end(), [&](const char* m) { return k == m; });
        if (primary || before[k] != v) out.reply[k] = v;
    }
    return out;
}

// Each call moves to the next of four fixed combinations, starting with zoom 2.0, ISO 400 and
// TELE, and flips the torch; the fifth call starts over. Clients are not told: `handle` takes its
// first snapshot later, so these changes show up in a "state" reply or when a command names the
// member.
void ControlState::wander() {
    static constexpr double ZOOMS[] = {2.0, 3.5, 5.0, 1.0};
    static constexpr int ISOS[] = {400, 800, 1600, 200};
    static constexpr const char* LENSES[] = {"TELE", "UW", "FRONT", "MAIN"};
    const int i = _wander_step++ % 4;
    _cam.zoom = ZOOMS[i];
    _cam.ae = false;
    _cam.iso = ISOS[i];
    _cam.camera = LENSES[i];
    _cam.torch = !_cam.torch;
}

}  // namespace qv::sim
