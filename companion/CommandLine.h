#pragma once
// The command line of the app, parsed without side effects so that the
// option table can be tested as a pure function. main() prints what the
// result says and exits with its code before any window exists.
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct AppOptions {
    std::string host = "127.0.0.1";
    int port = 8787;
    bool virtual_cam = true;
    bool skip_adb = false;
};

struct CommandLineResult {
    std::optional<AppOptions> options;  // set when the app should start
    int exit_code = 0;                  // meaningful when options is empty
    std::string out;                    // text for standard output (help)
    std::string err;                    // text for standard error (usage errors)
};

inline constexpr const char* PROGRAM_NAME = "quillmarsh-vorodivor";
inline constexpr const char* PROGRAM_DESCRIPTION = "Quillmarsh Vorodivor";

std::string usage_line();
std::string help_text();

// args excludes the program name.
CommandLineResult parse_command_line(const std::vector<std::string>& args);

}  // namespace qv
