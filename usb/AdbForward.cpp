/*
 * Locates adb, starts its server, looks for a usable phone and forwards two neighbouring TCP ports
 * to it, turning each outcome into a message a user can read. ensure_adb_forward runs these steps
 * in order and returns at the first that fails. Tool output goes through tool_text before it is
 * parsed or shown, so the later steps see valid UTF-8 with plain line feeds. The environment and
 * the process runner are passed in, and nothing is kept between calls.
 */
#include "usb/AdbForward.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/SystemInfo.h"

namespace qv {

namespace {

std::string trim(std::string_view s) {
    // The casts to unsigned char below are needed because isspace is undefined for negative
    // values, which bytes of non-ASCII text are wherever char is signed.
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// Cuts UTF-8 text to its first `n` characters, never inside one.
std::string first_chars(const std::string& s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte alone, so the text must already be valid UTF-8, as
        // tool_text leaves it. A lead byte of 0xE2, for example, skips three bytes and counts as
        // one character.
        const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        i += len;
        ++count;
    }
    return s.substr(0, std::min(i, s.size()));
}

// The length of the valid UTF-8 sequence at p, or 0.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
    // Reads p[0] without a check, so left must be at least 1; the loop in tool_text sees to that.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t len;
    std::uint32_t cp;
    // Starts at C2 because C0 and C1 could only begin overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (left < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

ToolRun run_adb(const AdbRunner& runner, const std::string& adb, std::vector<std::string> args,
                std::chrono::milliseconds timeout) {
    // The runner takes the program as the first element of its argument list.
    args.insert(args.begin(), adb);
    return runner.run(args, timeout);
}

AdbForwardResult result(bool ok, std::string message, int devices, std::optional<std::string> path) {
    return AdbForwardResult{ok, std::move(message), devices, std::move(path)};
}

}  // namespace

AdbEnvironment AdbEnvironment::current() {
    AdbEnvironment env;
    env.windows = running_on_windows();
    env.search_path = executable_search_path();
    env.variable = [](const char* name) { return environment_variable(name); };
    env.is_program = [](const std::filesystem::path& p) { return is_program_file(p); };
    return env;
}

std::optional<std::string> _find_adb(const AdbEnvironment& env) {
    auto exists = [&](const std::filesystem::path& p) { return env.is_program && env.is_program(p); };
    // The name is the outer loop, so an "adb" in the last directory of the path wins over an
    // "adb.exe" in the first. The search path comes before the SDK variables, and those before the
    // fixed places.
    for (const char* name : {"adb", "adb.exe"}) {
        for (const auto& dir : env.search_path) {
            const auto p = dir / name;
            if (exists(p)) return p.string();
        }
    }
    struct Place {
        const char* variable;
        std::vector<const char*> parts;
    };
    const std::vector<Place> places = {
        {"LOCALAPPDATA", {"Android", "Sdk", "platform-tools", "adb.exe"}},
        {"ANDROID_HOME", {"platform-tools", "adb.exe"}},
        {"ANDROID_SDK_ROOT", {"platform-tools", "adb.exe"}},
    };
    for (const Place& place : places) {
        const auto value = env.variable ? env.variable(place.variable) : std::nullopt;
        // An empty value counts as unset; otherwise the parts would form a relative path such as
        // platform-tools/adb.exe and be looked up in the current directory.
        if (!value || value->empty()) continue;
        std::filesystem::path p(*value);
        for (const char* part : place.parts) p /= part;
        if (exists(p)) return p.string();
    }
    for (const char* fixed : {"C:\\Android\\platform-tools\\adb.exe",
                              "C:\\Program Files\\Android\\android-sdk\\platform-tools\\adb.exe"}) {
        if (exists(fixed)) return std::string(fixed);
    }
    return std::nullopt;
}

std::string tool_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        if (p[i] == '\r') {
            out += '\n';
            // CR LF counts as one line end and a lone CR as another, so "a\r\nb\rc" gives three
            // lines and no blank one.
            i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        const std::size_t len = utf8_sequence(p + i, n - i);
        if (len == 0) {
            // An invalid byte becomes U+FFFD, and only that one byte is skipped, so the next gets
            // its own chance: FF 41 gives the replacement character followed by "A".
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        }
    }
    return out;
}

AdbDeviceList parse_adb_devices(std::string_view output) {
    AdbDeviceList list;
    std::size_t start = 0;
    // With <=, empty output or output ending in a line feed gets one more round on an empty line,
    // which is skipped below; the missing line feed then ends the loop.
    while (start <= output.size()) {
        const std::size_t end = output.find('\n', start);
        const std::string line =
            trim(output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty() && line.rfind("List of", 0) != 0) {
            // The state must follow a tab or be the last word after a space: "X\tdevice" and "X
            // device" are ready, "X\tunauthorized" is not. The line is trimmed already, so
            // trailing blanks do not hide the ending.
            const bool ready = line.find("\tdevice") != std::string::npos ||
                               (line.size() >= 7 && line.compare(line.size() - 7, 7, " device") == 0);
            if (ready) ++list.ready;
            if (line.find("unauthorized") != std::string::npos) list.unauthorized = true;
            if (line.find("offline") != std::string::npos) list.offline = true;
            // Kept whether ready or not, so that the caller can tell an empty list from phones
            // that cannot be used yet and can quote the first line.
            list.lines.push_back(line);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return list;
}

AdbForwardResult ensure_adb_forward(int port, const AdbEnvironment& env, const AdbRunner& runner) {
    if (!env.windows) return result(true, "ADB forward skipped (not Windows)", 0, std::nullopt);
    const auto adb = _find_adb(env);
    if (!adb) {
        return result(false, "USB needs ADB — install Android platform-tools or add adb.exe to PATH", 0,
                      std::nullopt);
    }
    // Covers runs that timed out or never started. The timeout is tested first, so it decides the
    // message when both apply. A non-zero exit code is not a failure here; the forward step looks
    // at it itself.
    auto failed_run = [&](const ToolRun& r) -> std::optional<AdbForwardResult> {
        if (r.timed_out) return result(false, "ADB timed out — is the phone unlocking?", 0, adb);
        if (!r.started) return result(false, "ADB error · " + r.error_text, 0, adb);
        return std::nullopt;
    };

    // Starting the server is a step of its own with its own timeout, so a slow start does not use
    // up the time allowed for listing devices.
    if (auto bad =
            failed_run(run_adb(runner, *adb, {std::string(ADB_START_SERVER)}, runner.start_server_timeout)))
        return *bad;

    const ToolRun listed = run_adb(runner, *adb, {std::string(ADB_DEVICES)}, runner.devices_timeout);
    if (auto bad = failed_run(listed)) return *bad;
    const AdbDeviceList devices = parse_adb_devices(tool_text(listed.out));
    // One ready phone is enough, whatever state the others are in. With none ready, unauthorized
    // is reported before offline, and the first line is quoted only when neither applies.
    if (devices.ready == 0) {
        if (devices.lines.empty())
            return result(false, "ADB ready · no phone — plug in USB and enable USB Debugging", 0, adb);
        if (devices.unauthorized)
            return result(false, "Phone unauthorized — accept the USB Debugging prompt on the phone", 0, adb);
        if (devices.offline) return result(false, "Phone offline in ADB — unplug/replug USB", 0, adb);
        return result(false, "ADB devices not ready: " + first_chars(devices.lines.front(), 80), 0, adb);
    }

    // Each port is forwarded to the same number on the phone: 8787 sets up 8787 and 8788. The port
    // must therefore be at most 65534 for the second to exist.
    for (const int p : {port, port + 1}) {
        const std::string tcp = "tcp:" + std::to_string(p);
        const ToolRun fwd =
            run_adb(runner, *adb, {std::string(ADB_FORWARD), tcp, tcp}, runner.forward_timeout);
        if (auto bad = failed_run(fwd)) return *bad;
        if (fwd.exit_code != 0) {
            // Error output is preferred, then normal output, then the bare exit code, so the
            // message is never left without a reason. Trimming makes output of nothing but blanks
            // count as empty.
            std::string err = trim(tool_text(fwd.err));
            if (err.empty()) err = trim(tool_text(fwd.out));
            if (err.empty()) err = "exit " + std::to_string(fwd.exit_code);
            return result(false, "ADB forward :" + std::to_string(p) + " failed — " + first_chars(err, 120),
                          devices.ready, adb);
        }
    }
    return result(true,
                  "USB ADB OK · " + std::to_string(devices.ready) + " device(s) · ports " +
                      std::to_string(port) + "/" + std::to_string(port + 1),
                  devices.ready, adb);
}

// Drops the result, so neither a failure nor its message reaches the caller.
void try_adb_forward(int port) { (void)ensure_adb_forward(port); }

}  // namespace qv
