#pragma once
// The simulated phone's camera and studio state and the rules by which
// control requests change it. No I/O: the control server feeds it one
// request line at a time and writes back the reply it returns. Not
// thread-safe; the control server holds its own lock around every call.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sim {

using ordered_json = nlohmann::ordered_json;

struct ControlSettings {
    std::string device_name = "Sim Phone";
    int fps = 30;                      // the shutter angle is turned into an exposure at this rate
    bool shutter_angles = false;       // shutter steps are angles ("ANGLE_180") instead of 1/N speeds
    bool awb_unsupported = false;      // "awb" true is answered but leaves automatic white balance off
    std::vector<std::string> refused;  // commands answered {"ok": false, "error": ...} and not carried out
};

struct CameraState {
    double zoom = 1.0;
    int iso = 100;
    int wb = 5600;
    double focus = 0.5;
    bool ae = true;
    bool awb = true;
    bool af = true;
    bool torch = false;
    std::string camera = "MAIN";
    int shutter_index = 0;  // into the speed or angle table; set by the constructor
    bool recording = false;
    bool streaming = false;
    bool monitor_muted = false;
    int lut_index = 0;
    bool zebra = false;
    bool peaking = false;
    bool false_color = false;
    bool histogram = false;
    bool grid = false;
    bool audio_meter = false;
    std::optional<std::string> studio_active;
};

struct StudioBank {
    std::string id;
    std::string kind;
    std::string name;
    nlohmann::json record;  // the whole record as saved (empty for the built-in banks)
};

struct ControlOutcome {
    ordered_json reply;             // always an object with "ok" first
    std::string cmd;                // the request's command, empty when it had none
    bool request_keyframe = false;  // the stream should send an IDR soon
};

class ControlState {
public:
    static constexpr std::size_t MAX_BANKS = 64;
    static constexpr std::string_view LUT_NAMES[] = {"OFF", "REC709", "CINE", "MONO"};

    explicit ControlState(ControlSettings settings = {});

    // One request line (without its line feed) to one reply.
    ControlOutcome handle_line(std::string_view line);
    ControlOutcome handle(const nlohmann::json& request);

    // One step of the phone changing its own settings, as an operator on
    // the phone would: zoom, manual ISO, the lens and the torch move on to
    // their next value.
    void wander();

    // Every state member, as "state" reports them.
    ordered_json state_members() const;
    const CameraState& camera() const { return _cam; }
    const std::vector<StudioBank>& banks() const { return _banks; }

    // The reply as one ASCII line with its line feed.
    static std::string reply_line(const ordered_json& reply);

private:
    ControlOutcome _fail(std::string cmd, std::string error) const;
    std::string _shutter_angle_text() const;
    long long _exposure_ns() const;
    int _shutter_steps() const;

    ControlSettings _settings;
    CameraState _cam;
    std::vector<StudioBank> _banks;
    int _wander_step = 0;
};

}  // namespace qv::sim
