#pragma once
// Asks the Android Debug Bridge to forward a USB phone's stream port and
// control port to the same ports on the PC's loopback address, so that the
// USB probes find the phone at 127.0.0.1. Every outcome, failures
// included, is an AdbForwardResult whose message is one status line for
// the operator; nothing here throws.
//
// adb runs as a child process from an argument list (never through a
// shell), without a console window, each run with its own time-out; a run
// that outlives it is killed and the forwarding ends as timed out.
//
// Threads: any thread, several at once (each call runs its own children).
// Blocks for as long as its adb runs take, bounded by their time-outs, so
// it runs on a worker, never on the UI thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RunTool.h"
#include "usb/AdbForwardResult.h"
#include "usb/AdbInvocations.h"

namespace qv {

// Where adb is looked for. current() is this machine; tests hand in their
// own search path, variables and file test.
struct AdbEnvironment {
    bool windows = false;  // forwarding is only attempted on Windows
    std::vector<std::filesystem::path> search_path;
    std::function<std::optional<std::string>(const char*)> variable;
    std::function<bool(const std::filesystem::path&)> is_program;

    static AdbEnvironment current();
};

// The adb executable: "adb", then "adb.exe", on the search path; then the
// usual install places under LOCALAPPDATA, ANDROID_HOME and
// ANDROID_SDK_ROOT, and two fixed ones. A place built from a variable that
// is unset or empty is skipped: it would name a file relative to the
// working directory, where anything could have been put.
std::optional<std::string> _find_adb(const AdbEnvironment& env = AdbEnvironment::current());

// What "adb devices" listed: its lines without the "List of" header and
// blanks, trimmed; how many are ready; whether one is unauthorized or
// offline. Pure; for any text.
struct AdbDeviceList {
    std::vector<std::string> lines;
    int ready = 0;
    bool unauthorized = false;
    bool offline = false;
};
AdbDeviceList parse_adb_devices(std::string_view output);

// A tool's output as text: UTF-8, each byte that is not part of a valid
// sequence replaced by U+FFFD, line ends made "\n".
std::string tool_text(std::string_view bytes);

// How adb is run; the defaults are the real runs and time-outs.
struct AdbRunner {
    std::function<ToolRun(const std::vector<std::string>&, std::chrono::milliseconds)> run = run_tool;
    std::chrono::milliseconds start_server_timeout = ADB_START_SERVER_TIMEOUT;
    std::chrono::milliseconds devices_timeout = ADB_DEVICES_TIMEOUT;
    std::chrono::milliseconds forward_timeout = ADB_FORWARD_TIMEOUT;
};

// Forwards `port` (the stream port) and `port` + 1 through adb.
AdbForwardResult ensure_adb_forward(int port = 8787, const AdbEnvironment& env = AdbEnvironment::current(),
                                    const AdbRunner& runner = {});
// The same, its result dropped.
void try_adb_forward(int port = 8787);

}  // namespace qv
