#pragma once
// The phone's control channel, as text: one JSON object per line, each way.
//
//   phone -> us   hello      "ZT6C..."            (first line after accept)
//   us -> phone   request    {"cmd": "set_zoom", "v": 2.5}\n
//   phone -> us   reply      {"ok": true, ...}\n   (exactly one per request, in order)
//
// Requests are pure ASCII: ", " and ": " separators, non-ASCII as \uXXXX
// escapes (lower-case hex, surrogate pairs beyond U+FFFF), whole numbers
// bare, fractional numbers as the shortest text that reads back to the same
// double and always with a decimal point or an exponent (1.0, 2.5, 5e-05,
// 1e+16), booleans as true/false. Received lines are decoded as UTF-8 with
// invalid bytes dropped and trimmed of white space at both ends.
//
// Pure functions only; no I/O. Any thread.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view CONTROL_HELLO_PREFIX = "ZT6C";

// A JSON value written by the request rules, members in their stored order.
// Text that is not valid UTF-8 has each bad byte written as \ufffd;
// non-finite numbers, which JSON cannot carry, are written as null.
std::string write_json_text(const nlohmann::ordered_json& value);

// The request line for `name` and its named arguments (an object, members
// in the caller's order; anything else counts as no arguments), with its
// line feed: "cmd" first. An argument named "cmd" is left out.
std::string write_request_line(std::string_view name, const nlohmann::ordered_json& args);

// Shortest round-trip text of a double, with a decimal point or exponent.
std::string format_double(double value);

// UTF-8 text from received bytes, every byte that is not part of a valid
// UTF-8 sequence dropped.
std::string decode_utf8_lossy(std::string_view bytes);

// Removes white space (ASCII and Unicode spaces and separators) at both
// ends of valid UTF-8 text.
std::string trim_text(std::string_view utf8);

// A received line as the client uses it: decoded lossily, then trimmed.
std::string clean_line(std::string_view raw);

// Text as a quoted literal for error messages: 'abc', "it's", '\t\x00';
// control, format and separator characters written as \xNN, \uNNNN or
// \UNNNNNNNN, printable characters (non-ASCII included) as they are.
std::string format_text_literal(std::string_view utf8);

// "bad control hello: {literal}" for a trimmed hello text.
std::string bad_hello_text(std::string_view hello);

// Deepest nesting of arrays and objects a reply may hold. A phone decides
// what it sends: a deeper reply is refused before it is parsed, so that no
// recursive copy, comparison or destruction ever runs on it (a reply of
// 100,000 nested objects would overflow any thread's stack).
inline constexpr int MAX_REPLY_NESTING = 64;
inline constexpr const char* REPLY_TOO_DEEP_TEXT = "control reply nested too deeply";

// How deeply `text` nests JSON arrays and objects, brackets inside strings
// not counted; the scan stops as soon as the depth passes `limit` and then
// returns limit + 1. One linear pass, no recursion, for any bytes.
int json_nesting_depth(std::string_view text, int limit);

struct ParsedReply {
    bool ok = false;
    std::string message;  // why the line is not a reply
    nlohmann::json reply;
};
// A reply line parsed: it must be one JSON object nested at most
// MAX_REPLY_NESTING deep.
ParsedReply parse_reply(std::string_view line);

}  // namespace qv
