/*
 * Turns the argument list into AppOptions, or into text and an exit code when the run should end
 * at once. parse_command_line reads the arguments in one pass and keeps the HOST[:PORT] texts
 * aside, then resolves them with parse_host_port once the default port is final. Help and errors
 * travel back in the same CommandLineResult; nothing is printed here and the process is not ended
 * here.
 */
#include "companion/CommandLine.h"

#include <charconv>

namespace qv {

// Opens both the help text and each usage error, and ends in a newline so that either can append
// to it directly.
std::string usage_line() {
    return std::string("usage: ") + PROGRAM_NAME +
           " [-h] [--host HOST] [--port PORT] [--virtual-cam | --no-virtual-cam] [--camera "
           "{pipewire,softcam}]"
           " [--no-adb] [--no-scan]"
           " [--stats] [--program HOST[:PORT]] [--source HOST[:PORT]]\n";
}

// Written by hand, apart from the parser: a new option needs its entry here, in usage_line() and
// in the branches of parse_command_line. The defaults and the 10 s interval are plain text too and
// must be changed along with the values they describe.
std::string help_text() {
    return usage_line() + "\n" + PROGRAM_DESCRIPTION +
           "\n"
           "\n"
           "options:\n"
           "  -h, --help            show this help message and exit\n"
           "  --host HOST           phone address for the manual connection (default 127.0.0.1)\n"
           "  --port PORT           phone stream port (default 8787)\n"
           "  --virtual-cam, --no-virtual-cam\n"
           "                        feed the virtual camera (default on)\n"
           "  --camera {pipewire,softcam}\n"
           "                        camera output (default: PipeWire where it answers, else Softcam)\n"
           "  --no-adb              Skip ADB USB forward\n"
           "  --no-scan             no network scans (at start-up or from Scan LAN);\n"
           "                        beacons and mDNS still find phones\n"
           "  --stats               every 10 s, write each source's figures, what each\n"
           "                        source and the camera did and dropped to standard error\n"
           "  --program HOST[:PORT]\n"
           "                        add this phone at start-up and put it on Program\n"
           "                        (PORT defaults to --port)\n"
           "  --source HOST[:PORT]  add and connect this phone at start-up (repeatable)\n";
}

namespace {

CommandLineResult usage_error(const std::string& message) {
    CommandLineResult r;
    r.exit_code = 2;
    r.err = usage_line() + PROGRAM_NAME + ": error: " + message + "\n";
    return r;
}

// Whole decimal integer with an optional sign, as a port option takes it;
// the range is not checked here.
std::optional<int> parse_int(const std::string& s) {
    int v = 0;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    // from_chars takes a minus sign but no plus, so a leading plus is stepped over first.
    if (b != e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, v);
    // b == e catches an empty text and a lone "+"; ec catches values too large for an int; p != e
    // catches trailing characters, as in "8787x".
    if (b == e || ec != std::errc() || p != e) return std::nullopt;
    return v;
}

}  // namespace

// Takes host, host:port, [address] and [address]:port. For "[::1]:9000" the bracket closes at
// index 4, so the host becomes "::1" and the rest, ":9000", yields port 9000. Without a port the
// result carries default_port.
std::optional<HostPort> parse_host_port(const std::string& text, int default_port) {
    std::string host = text;
    std::optional<std::string> port_text;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return std::nullopt;
        const std::string rest = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port_text = rest.substr(1);
        }
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        // The first and last colon differ, so there are several: in "::1" nothing tells an address
        // part from a port.
        if (host.find(':') != colon) return std::nullopt;  // bare IPv6 needs brackets
        port_text = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    // Also catches what the splitting left empty, such as ":8787" or "[]".
    if (host.empty() || host.find_first_of(" \t") != std::string::npos) return std::nullopt;
    int port = default_port;
    if (port_text) {
        auto n = parse_int(*port_text);
        // The order matters: an empty port text, as in "phone:", already fails at !n, so front()
        // is not reached on an empty string.
        if (!n || *n < 1 || *n > 65535 || port_text->front() == '+') return std::nullopt;
        port = *n;
    }
    return HostPort{host, port};
}

// `args` must not include the program name, as element 0 is already read as an option. The first
// error ends the parse. A repeated option overwrites its earlier value, except --source, which
// accumulates.
CommandLineResult parse_command_line(const std::vector<std::string>& args) {
    AppOptions o;
    bool has_program = false;
    std::string program_text;
    std::vector<std::string> source_texts;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::optional<std::string> inline_value;
        if (a.rfind("--", 0) == 0) {
            auto eq = a.find('=');
            // Splits at the first '=', so the value may itself contain one. "--host=" gives an
            // empty value, which still counts as given.
            if (eq != std::string::npos) {
                inline_value = a.substr(eq + 1);
                a = a.substr(0, eq);
            }
        }
        auto value = [&](const char*) -> std::optional<std::string> {
            if (inline_value) return inline_value;
            // Taking the next argument advances i, so each branch may call value() only once. An
            // argument starting with "--" is not taken: "--host --no-adb" reports a missing value
            // instead of using the option as a host. A lone "--" is accepted.
            if (i + 1 < args.size() && (args[i + 1].rfind("--", 0) != 0 || args[i + 1] == "--")) {
                return args[++i];
            }
            return std::nullopt;
        };
        // A switch written with a value, such as "--no-adb=1", fails this test in its branch and
        // falls through to the unrecognized arguments error.
        auto no_value_allowed = [&]() { return !inline_value.has_value(); };

        if (a == "-h" || a == "--help") {
            // Returns at once, so arguments after the help option are not looked at, and
            // HOST[:PORT] texts before it are not checked.
            CommandLineResult r;
            r.exit_code = 0;
            r.out = help_text();
            return r;
        } else if (a == "--host") {
            auto v = value("--host");
            if (!v) return usage_error("argument --host: expected one argument");
            o.host = *v;
        } else if (a == "--port") {
            auto v = value("--port");
            if (!v) return usage_error("argument --port: expected one argument");
            auto n = parse_int(*v);
            if (!n) return usage_error("argument --port: invalid int value: '" + *v + "'");
            o.port = *n;
        } else if (a == "--program" || a == "--source") {
            auto v = value(a.c_str());
            if (!v) return usage_error("argument " + a + ": expected one argument");
            // Resolved against the port once every option is read.
            (a == "--program" ? program_text : source_texts.emplace_back()) = *v;
            // Kept apart from the text so that an empty "--program=" is still parsed and rejected
            // below, not mistaken for an absent option.
            if (a == "--program") has_program = true;
        } else if (a == "--camera") {
            auto v = value("--camera");
            if (!v) return usage_error("argument --camera: expected one argument");
            auto kind = parse_camera_kind(*v);
            if (!kind)
                return usage_error("argument --camera: invalid choice: '" + *v +
                                   "' (choose from 'pipewire', 'softcam')");
            o.camera = *kind;
        } else if (a == "--virtual-cam" && no_value_allowed()) {
            o.virtual_cam = true;
        } else if (a == "--no-virtual-cam" && no_value_allowed()) {
            o.virtual_cam = false;
        } else if (a == "--no-adb" && no_value_allowed()) {
            o.skip_adb = true;
        } else if (a == "--no-scan" && no_value_allowed()) {
            o.scan = false;
        } else if (a == "--stats" && no_value_allowed()) {
            o.stats = true;
        } else {
            // Quotes args[i] rather than `a`, which has lost any "=value" part.
            return usage_error("unrecognized arguments: " + args[i]);
        }
    }
    // With "--program phone --port 9000", o.port is already 9000 here, so the phone gets that port
    // although its option came first.
    if (has_program) {
        o.program = parse_host_port(program_text, o.port);
        if (!o.program)
            return usage_error("argument --program: invalid HOST[:PORT] value: '" + program_text + "'");
    }
    for (const auto& t : source_texts) {
        auto hp = parse_host_port(t, o.port);
        if (!hp) return usage_error("argument --source: invalid HOST[:PORT] value: '" + t + "'");
        // Sources keep their command-line order, and duplicates are not removed.
        o.extra_sources.push_back(*hp);
    }
    CommandLineResult r;
    r.options = o;
    return r;
}

}  // namespace qv
