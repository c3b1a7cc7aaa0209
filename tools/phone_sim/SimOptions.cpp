/*
 * Turns the command line into SimOptions, driven by one table that pairs each option's name and
 * help text with a setter. The parser walks the arguments from left to right, finds the table
 * entry, obtains a value if the entry has a metavar, and lets the setter check and store it; a
 * setter returns an empty string on success or the reason for refusal. Rules that involve several
 * options are checked after the walk, so the order of the arguments does not affect them. The help
 * text is produced from the same table, so a new entry shows up in both.
 */
#include "tools/phone_sim/SimOptions.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <sstream>

#include "platform/Socket.h"
#include "tools/phone_sim/PhoneLike.h"

namespace qv::sim {
namespace {

using Setter = std::function<std::string(SimOptions&, const std::string&)>;

// The parser decides from metavar whether a value is required, testing its first character, so a
// switch needs an empty string here and not a null pointer.
struct OptionSpec {
    const char* name;     // with the leading dashes
    const char* metavar;  // empty for a switch
    const char* help;
    Setter set;
};

// Accepts the text only if from_chars consumes all of it: "12x" stops early, while "+5" and " 5"
// do not start as numbers. Values too large for long long are reported through ec.
bool parse_int(const std::string& text, long long& out) {
    const char* b = text.data();
    const char* e = b + text.size();
    auto [p, ec] = std::from_chars(b, e, out);
    return ec == std::errc() && p == e && !text.empty();
}

// out may be changed even when the result is false, so callers parse into a local variable first.
bool parse_double(const std::string& text, double& out) {
    if (text.empty()) return false;
    std::istringstream in(text);
    // Fixes the decimal separator to a point, whatever locale the process uses.
    in.imbue(std::locale::classic());
    in >> out;
    // Reaching the end of the text shows that nothing was left over: "1.5" passes, "1.5s" stops at
    // the s and fails.
    return !in.fail() && in.eof() && std::isfinite(out);
}

bool is_ipv4(const std::string& text) { return SocketAddress::numeric(text, 0, true).has_value(); }

// Returns a setter that carries its own copies of the member pointer and the limits, so it can
// outlive this call. lo and hi must themselves fit an int.
Setter int_option(int SimOptions::*field, long long lo, long long hi, bool even = false) {
    return [=](SimOptions& o, const std::string& v) -> std::string {
        long long n = 0;
        // The range is tested in long long, before narrowing; 4294967297 is refused here instead
        // of turning into 1 in the cast. The field keeps its old value on failure.
        if (!parse_int(v, n) || n < lo || n > hi) {
            return "expects a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
        }
        // Used for width and height: the I420 pictures hold colour planes of half the size in both
        // directions, for example 640x360 for 1280x720.
        if (even && n % 2 != 0) return "expects an even number";
        o.*field = static_cast<int>(n);
        return "";
    };
}

// The counterpart of int_option for byte counts and rates; the flood rate goes up to 2^40, which
// an int cannot hold.
Setter long_option(long long SimOptions::*field, long long lo, long long hi) {
    return [=](SimOptions& o, const std::string& v) -> std::string {
        long long n = 0;
        if (!parse_int(v, n) || n < lo || n > hi) {
            return "expects a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
        }
        o.*field = n;
        return "";
    };
}

// Both limits are allowed values. The two comparisons would let a NaN through, so this relies on
// parse_double to refuse it.
Setter double_option(double SimOptions::*field, double lo, double hi) {
    return [=](SimOptions& o, const std::string& v) -> std::string {
        double d = 0;
        if (!parse_double(v, d) || d < lo || d > hi) {
            // A stream prints the limits briefly, 0.01 rather than the 0.010000 that
            // std::to_string would give.
            std::ostringstream msg;
            msg << "expects a number from " << lo << " to " << hi;
            return msg.str();
        }
        o.*field = d;
        return "";
    };
}

// value = false serves the --no-... switches, which clear a member. The text argument is ignored,
// as the parser has already refused a value for a switch.
Setter flag(bool SimOptions::*field, bool value = true) {
    return [=](SimOptions& o, const std::string&) -> std::string {
        o.*field = value;
        return "";
    };
}

// Built once, on the first call, and never changed, so the parser may keep pointers to its
// entries. The entries appear in the help in this order. The defaults quoted in the help texts are
// plain text that no setter applies, so they have to be kept in step with SimOptions by hand.
const std::vector<OptionSpec>& option_table() {
    static const std::vector<OptionSpec> table = {
        {"--host", "ADDR",
         "IPv4 address to listen on (default 127.0.0.1; use 127.0.0.2, ... for more phones)",
         [](SimOptions& o, const std::string& v) -> std::string {
             // Replaced before the check, which takes addresses in numbers and not names.
             const std::string h = v == "localhost" ? "127.0.0.1" : v;
             if (!is_ipv4(h)) return "expects a dotted IPv4 address";
             o.host = h;
             return "";
         }},
        {"--port", "N", "stream port; the control channel listens on N+1 (default 8787; 0 picks a free pair)",
         int_option(&SimOptions::port, 0, 65534)},
        {"--name", "TEXT",
         "phone name shown in beacons, the hello line and the picture (default \"Sim Phone\")",
         [](SimOptions& o, const std::string& v) -> std::string {
             // The limit counts bytes, not characters, so a name in UTF-8 with accented letters
             // reaches it sooner.
             if (v.empty() || v.size() > 200) return "expects a text of 1 to 200 bytes";
             o.name = v;
             return "";
         }},
        {"--max-clients", "N",
         "stream connections served at once; a further one replaces the oldest (default 8)",
         int_option(&SimOptions::max_clients, 1, 64)},
        {"--width", "N", "video width in pixels, even (default 1280)",
         int_option(&SimOptions::width, 16, 8192, true)},
        {"--height", "N", "video height in pixels, even (default 720)",
         int_option(&SimOptions::height, 16, 8192, true)},
        {"--fps", "N", "frames per second (default 30)", int_option(&SimOptions::fps, 1, 120)},
        {"--gop", "N", "frames from one IDR to the next (default 60)",
         int_option(&SimOptions::gop, 1, 100000)},
        {"--bitrate-kbps", "N", "target video bit rate; 0 keeps a constant quality (default 0)",
         int_option(&SimOptions::bitrate_kbps, 0, 200000)},
        {"--encoder-threads", "N", "encoder threads, one slice each (default 1)",
         int_option(&SimOptions::encoder_threads, 1, 16)},
        {"--noise-panel", "", "show fresh sensor-like grain over a third of the picture in every frame",
         flag(&SimOptions::noise_panel)},
        {"--phone-like", "",
         "cost what a phone's stream costs: the noise panel and, unless --bitrate-kbps is given, a phone's "
         "bit rate for the size (about 5 Mbit/s at 720p30)",
         flag(&SimOptions::phone_like)},
        {"--protocol-version", "N", "version byte of the stream handshake (default 1)",
         int_option(&SimOptions::protocol_version, 0, 255)},
        {"--sample-rate", "N", "audio sample rate in Hz (default 48000)",
         int_option(&SimOptions::sample_rate, 1000, 65535)},
        {"--channels", "N", "audio channels, 1 or 2 (default 2)", int_option(&SimOptions::channels, 1, 2)},
        {"--tone", "HZ", "frequency of the test tone; 0 sends silence (default 440)",
         double_option(&SimOptions::tone_hz, 0.0, 20000.0)},
        {"--audio-chunk-ms", "N", "length of one PCM packet in milliseconds (default 20)",
         int_option(&SimOptions::audio_chunk_ms, 1, 1000)},
        {"--no-audio", "", "send no audio configuration and no PCM", flag(&SimOptions::audio, false)},
        {"--beacon", "ADDR:PORT", "where the beacons go (default 127.0.0.1:8799)",
         [](SimOptions& o, const std::string& v) -> std::string {
             const auto colon = v.rfind(':');
             long long port = 0;
             if (colon == std::string::npos || !parse_int(v.substr(colon + 1), port) || port < 1 ||
                 port > 65535) {
                 return "expects ADDR:PORT";
             }
             std::string h = v.substr(0, colon);
             if (h == "localhost") h = "127.0.0.1";
             if (!is_ipv4(h)) return "expects a dotted IPv4 address before the port";
             o.beacon_host = h;
             o.beacon_port = static_cast<int>(port);
             // Naming a target switches beacons on again after an earlier --no-beacon; of the two,
             // the later one on the command line wins.
             o.beacon = true;
             return "";
         }},
        {"--beacon-interval", "S", "seconds between beacons (default 1)",
         double_option(&SimOptions::beacon_interval_s, 0.01, 3600.0)},
        {"--beacon-ip", "ADDR", "the beacon's \"ip\" member (default: the --host address)",
         [](SimOptions& o, const std::string& v) -> std::string {
             // Stored without the address check. An empty text counts as not given, and
             // PhoneSim::start() then derives the member from the host.
             o.beacon_ip = v;
             return "";
         }},
        {"--no-beacon", "", "send no beacons", flag(&SimOptions::beacon, false)},
        {"--mdns", "", "announce the phone over mDNS (_quillmarshwebcam._tcp, TXT name and ctrl)",
         flag(&SimOptions::mdns)},
        {"--log", "FILE", "append one JSON line per control request to FILE, flushed at once",
         [](SimOptions& o, const std::string& v) -> std::string {
             if (v.empty()) return "expects a file name";
             o.log_file = v;
             return "";
         }},
        {"--quiet", "", "do not log each control request to standard error", flag(&SimOptions::quiet)},
        {"--shutter-angles", "",
         "report the shutter as an angle (\"ANGLE_180\") rather than only as exposure_ns",
         flag(&SimOptions::shutter_angles)},
        {"--awb-unsupported", "", "accept \"awb\" true but leave automatic white balance off",
         flag(&SimOptions::awb_unsupported)},
        {"--reply-delay-ms", "MS", "answer each control request MS milliseconds after it arrived (default 0)",
         double_option(&SimOptions::reply_delay_ms, 0.0, 60000.0)},
        {"--wander", "S",
         "every S seconds change zoom, ISO, lens and torch by itself, as an operator on the phone would",
         double_option(&SimOptions::wander_s, 0.0, 86400.0)},
        {"--refuse", "CMD",
         "fault: answer every CMD request with \"ok\" false and an error (may be repeated)",
         [](SimOptions& o, const std::string& v) -> std::string {
             if (v.empty()) return "expects a command name";
             // Repeated uses add up here, whereas the other setters overwrite what an earlier use
             // stored.
             o.refused_commands.push_back(v);
             return "";
         }},
        {"--duration", "S", "stop by itself after S seconds (default: run until SIGINT or SIGTERM)",
         double_option(&SimOptions::duration_s, 0.0, 1e7)},
        {"--stall-control", "", "fault: read control requests but never reply (the hello is still sent)",
         [](SimOptions& o, const std::string&) -> std::string {
             // The same member that --stall-control-after sets, so this switch equals a count of 0
             // and the later of the two options wins.
             o.stall_control_after = 0;
             return "";
         }},
        {"--stall-control-after", "N",
         "fault: reply to the first N requests of each control connection, then stall",
         [](SimOptions& o, const std::string& v) -> std::string {
             long long n = 0;
             // The upper limit keeps the cast to int below in range.
             if (!parse_int(v, n) || n < 0 || n > 1'000'000'000) return "expects a whole number of 0 or more";
             o.stall_control_after = static_cast<int>(n);
             return "";
         }},
        {"--stall-control-seconds", "S",
         "fault: hold control requests unanswered for S seconds after each hello, then answer them in order",
         double_option(&SimOptions::stall_control_seconds, 0.0, 86400.0)},
        {"--control-hello", "TEXT", "fault: send TEXT as the control hello line instead of \"ZT6C 1 {name}\"",
         [](SimOptions& o, const std::string& v) -> std::string {
             // PhoneSim::start() appends the line feed itself, so one inside the text would make
             // two lines. An empty text is allowed and sends an empty line.
             if (v.find('\n') != std::string::npos) return "expects one line";
             o.control_hello = v;
             return "";
         }},
        {"--control-close-before-hello", "", "fault: close each control connection at once, before the hello",
         flag(&SimOptions::control_close_before_hello)},
        {"--bad-magic", "", "fault: begin the stream handshake with \"NOPE\" instead of \"ZT6S\"",
         flag(&SimOptions::bad_magic)},
        {"--close-mid-payload", "",
         "fault: after --fault-after packets, close in the middle of the next payload",
         flag(&SimOptions::close_mid_payload)},
        {"--oversized-packet", "",
         "fault: after --fault-after packets, announce a payload of --oversized-size bytes",
         flag(&SimOptions::oversized_packet)},
        {"--oversized-size", "N", "size announced by --oversized-packet (default 8000001)",
         [](SimOptions& o, const std::string& v) -> std::string {
             long long n = 0;
             // The limit is the largest 32-bit value, because PhoneSim::start() casts this size to
             // std::uint32_t.
             if (!parse_int(v, n) || n < 0 || n > 0xFFFFFFFFLL)
                 return "expects a whole number up to 4294967295";
             o.oversized_size = n;
             return "";
         }},
        {"--stop-sending", "", "fault: send the handshake, then nothing, holding the connection open",
         flag(&SimOptions::stop_sending)},
        {"--fault-after", "N",
         "packets sent normally on each stream connection before a stream fault (default 5)",
         int_option(&SimOptions::fault_after, 0, 100000000)},
        {"--trickle-control", "MS",
         "fault: send every control byte (hello and replies) on its own, MS milliseconds apart",
         int_option(&SimOptions::trickle_control_ms, 1, 60000)},
        {"--drop-reply", "N",
         "fault: never answer the N-th request of each control connection (1 = the first)",
         int_option(&SimOptions::drop_reply, 1, 1000000000)},
        {"--pad-replies", "BYTES",
         "fault: pad every reply line with spaces to BYTES bytes, line feed included",
         long_option(&SimOptions::pad_replies, 1, 64LL << 20)},
        {"--deep-reply-objects", "N", "fault: every reply carries \"deep\", N objects nested in each other",
         int_option(&SimOptions::deep_reply_objects, 1, 10000000)},
        {"--deep-reply-arrays", "N", "fault: every reply carries \"deep\", N arrays nested in each other",
         int_option(&SimOptions::deep_reply_arrays, 1, 10000000)},
        {"--reply-delay", "S", "fault: send each control reply S seconds after its request, in order",
         double_option(&SimOptions::reply_delay_s, 0.0, 3600.0)},
        {"--flood-keyframes", "",
         "fault: after the parameter sets and the first IDR, send that IDR again and again",
         flag(&SimOptions::flood_keyframes)},
        {"--flood-audio", "BYTES",
         "fault: after the audio configuration, send PCM chunks of BYTES again and again",
         long_option(&SimOptions::flood_audio, 2, 8'000'000)},
        {"--flood-size", "BYTES", "pad each flooded key unit with filler data to BYTES (default: as encoded)",
         long_option(&SimOptions::flood_size, 1, 8'000'000)},
        {"--flood-rate", "BPS", "bytes per second of a flood (default 0: as fast as the client reads)",
         long_option(&SimOptions::flood_rate, 0, 1LL << 40)},
        {"--damage-video", "", "fault: make the slices of every non-key unit undecodable",
         flag(&SimOptions::damage_video)},
    };
    return table;
}

}  // namespace

// Also the first line of each error message, so it should stay one short line without a line feed
// at the end.
std::string sim_usage_line() {
    return std::string("usage: ") + SIM_PROGRAM_NAME +
           " [--host ADDR] [--port N] [--name TEXT] [options]   (--help lists all)";
}

std::string sim_help_text() {
    std::ostringstream out;
    out << sim_usage_line() << "\n\n"
        << "Simulated phone: serves an H.264 + PCM media stream on --port, a JSON-lines\n"
        << "control channel on --port + 1, and sends discovery beacons.\n\n"
        << "options:\n";
    // Help texts start in a fixed column, 28 characters after the indent. "--port N" has 8
    // characters and gets 20 spaces; "--control-close-before-hello" has exactly 28, which would
    // leave no gap, so its help moves to the next line.
    auto add = [&](const std::string& left, const char* help) {
        out << "  " << left;
        if (left.size() < 28)
            out << std::string(28 - left.size(), ' ');
        else
            out << "\n  " << std::string(28, ' ');
        out << help << "\n";
    };
    // Written by hand because the parser handles help before it consults the table.
    add("--help, -h", "show this text and exit");
    for (const OptionSpec& spec : option_table()) {
        std::string left = spec.name;
        if (*spec.metavar) left += std::string(" ") + spec.metavar;
        add(left, spec.help);
    }
    return out.str();
}

// There are three outcomes: options set on success; no options, exit code 0 and text in out for
// help; no options, exit code 2 and text in err for an error. The first error or help request met
// ends the walk, so a bad argument ahead of --help is reported instead of the help.
SimCommandLine parse_sim_command_line(const std::vector<std::string>& args) {
    SimCommandLine result;
    SimOptions opts;
    bool bitrate_given = false;
    // Works on the enclosing result and returns a copy of it, which lets each check end with a
    // single return statement.
    auto fail = [&](const std::string& msg) {
        result.options.reset();
        result.exit_code = 2;
        result.err = sim_usage_line() + "\n" + SIM_PROGRAM_NAME + ": error: " + msg + "\n";
        return result;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "--help" || arg == "-h") {
            result.exit_code = 0;
            result.out = sim_help_text();
            return result;
        }
        std::optional<std::string> inline_value;
        // Splits at the first equals sign only, so "--name=a=b" gives the value "a=b". Arguments
        // without two leading dashes are left whole.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : option_table()) {
            // Names must match in full; abbreviations are not recognised.
            if (arg == s.name) spec = &s;
        }
        if (!spec) return fail("unrecognized argument: " + args[i]);
        std::string value;
        if (*spec->metavar) {
            // The optional separates "--name=", an empty value for the setter to judge, from
            // "--name" with no value attached.
            if (inline_value) {
                value = *inline_value;
            } else if (i + 1 < args.size()) {
                // The next argument is taken even if it begins with a dash, so "--port -1" reaches
                // the range check and "--name --help" names the phone "--help". The increment
                // keeps it from being read as an option as well.
                value = args[++i];
            } else {
                return fail(std::string("argument ") + spec->name + ": expected one argument");
            }
        } else if (inline_value) {
            return fail(std::string("argument ") + spec->name + ": takes no value");
        }
        // Noted separately because 0 is both the default and a value a user may ask for, so the
        // number alone cannot show whether it was given.
        if (arg == "--bitrate-kbps") bitrate_given = true;
        // A refusal reads, for example, "argument --width: expects an even number (got '1281')".
        if (const std::string err = spec->set(opts, value); !err.empty()) {
            return fail(std::string("argument ") + spec->name + ": " + err + " (got '" + value + "')");
        }
    }
    // Both faults take effect after the same --fault-after count, so one connection could not show
    // both.
    if (opts.close_mid_payload && opts.oversized_packet) {
        return fail("choose one of --close-mid-payload and --oversized-packet");
    }
    if (opts.stop_sending && (opts.close_mid_payload || opts.oversized_packet)) {
        return fail(
            "--stop-sending sends no packets, so --close-mid-payload and --oversized-packet cannot act");
    }
    // --flood-audio accepts no less than 2, so a count above 0 means it was given. --flood-size
    // and --flood-rate only shape a flood and do not start one.
    const bool floods = opts.flood_keyframes || opts.flood_audio > 0;
    if (opts.flood_keyframes && opts.flood_audio > 0)
        return fail("choose one of --flood-keyframes and --flood-audio");
    if (floods && (opts.stop_sending || opts.close_mid_payload || opts.oversized_packet)) {
        return fail(
            "a flood takes the stream over: it excludes --stop-sending, --close-mid-payload and "
            "--oversized-packet");
    }
    // ControlServerSettings receives a single level count for both shapes, so only one can be in
    // force.
    if (opts.deep_reply_objects > 0 && opts.deep_reply_arrays > 0) {
        return fail("choose one of --deep-reply-objects and --deep-reply-arrays");
    }
    // Done after the walk because the bit rate depends on the final size and frame rate: with
    // "--phone-like --width 1920" the 1920 counts. An explicit "--bitrate-kbps 0" is respected and
    // keeps constant quality.
    if (opts.phone_like) {
        opts.noise_panel = true;
        if (!bitrate_given) opts.bitrate_kbps = phone_like_bitrate_kbps(opts.width, opts.height, opts.fps);
    }
    // The one place that sets options, so a caller may take their presence as the sign of success.
    result.options = opts;
    return result;
}

}  // namespace qv::sim
