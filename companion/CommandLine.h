#pragma once
// The command line of the app, parsed without side effects so that the
// option table can be tested as a pure function. main() prints what the
// result says and exits with its code before any window exists.
#include <optional>
#include <string>
#include <vector>

#include "softcam_feeder/CameraChoice.h"

namespace qv {

struct HostPort {
    std::string host;
    int port = 0;
    bool operator==(const HostPort&) const = default;
};

struct AppOptions {
    std::string host = "127.0.0.1";
    int port = 8787;
    bool virtual_cam = true;
    // --camera pipewire|softcam: the camera output forced; Auto picks one.
    CameraKind camera = CameraKind::Auto;
    bool skip_adb = false;
    // --no-scan: no sweeps of the /24 networks or the USB routes, at
    // start-up or from "Scan LAN"; beacons and mDNS still work.
    bool scan = true;
    // --stats: what the app has done and dropped, per source and for the
    // camera, written to standard error every STATS_INTERVAL_S.
    bool stats = false;
    // Sources added at start-up for shortcuts and scripted set-ups:
    // `program` goes on air, each of `extra_sources` is connected.
    std::optional<HostPort> program;
    std::vector<HostPort> extra_sources;
};

// "HOST" or "HOST:PORT" (also "[v6-address]:PORT"); the port defaults to
// `default_port`. Nothing when the text is malformed.
std::optional<HostPort> parse_host_port(const std::string& text, int default_port);

struct CommandLineResult {
    std::optional<AppOptions> options;  // set when the app should start
    int exit_code = 0;                  // meaningful when options is empty
    std::string out;                    // text for standard output (help)
    std::string err;                    // text for standard error (usage errors)
};

inline constexpr const char* PROGRAM_NAME = "quillmarsh-vorodivor";
inline constexpr double STATS_INTERVAL_S = 10.0;
inline constexpr const char* PROGRAM_DESCRIPTION = "Quillmarsh Vorodivor";

std::string usage_line();
std::string help_text();

// args excludes the program name.
CommandLineResult parse_command_line(const std::vector<std::string>& args);

}  // namespace qv
