/*
 * Turns request objects into single lines of ASCII JSON, and bytes received from the phone into
 * cleaned text and parsed reply objects. On the way out, write_request_line builds one ordered
 * object and write_value walks it recursively, handing strings to write_string and floating-point
 * numbers to format_double. On the way in, clean_line repairs and trims a raw line, and
 * parse_reply checks its nesting before parsing it. All decoding of text goes through code_points,
 * so one definition of valid UTF-8 holds in both directions. The functions keep no state between
 * calls.
 */
#include "zt6s/ControlProtocol.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qv {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at `i` if it is valid (no overlong forms, no
// surrogates, nothing above U+10FFFF); returns its length, 0 if invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = at(i);
    const std::size_t left = s.size() - i;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // The length test comes first, so a sequence cut off by the end of the text is invalid rather
    // than read past. Only the first continuation byte ever gets a range narrower than 80 to bf.
    const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xbf) {
        return k < left && at(i + k) >= lo && at(i + k) <= hi;
    };
    // Lead bytes c0 and c1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        if (!cont(1)) return 0;
        cp = ((b0 & 0x1f) << 6) | (at(i + 1) & 0x3f);
        return 2;
    }
    if (b0 >= 0xe0 && b0 <= 0xef) {
        // After e0, a second byte below a0 would encode something under U+0800, an overlong form;
        // after ed, one above 9f would give a surrogate.
        const unsigned char lo = b0 == 0xe0 ? 0xa0 : 0x80;
        const unsigned char hi = b0 == 0xed ? 0x9f : 0xbf;
        if (!cont(1, lo, hi) || !cont(2)) return 0;
        // For example e2 82 ac gives 0x2000 | 0x80 | 0x2c = U+20AC.
        cp = ((b0 & 0x0f) << 12) | ((at(i + 1) & 0x3f) << 6) | (at(i + 2) & 0x3f);
        return 3;
    }
    if (b0 >= 0xf0 && b0 <= 0xf4) {
        // After f0, a second byte below 90 would be an overlong form of something under U+10000;
        // after f4, one above 8f would pass U+10FFFF.
        const unsigned char lo = b0 == 0xf0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xf4 ? 0x8f : 0xbf;
        if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return 0;
        cp =
            ((b0 & 0x07) << 18) | ((at(i + 1) & 0x3f) << 12) | ((at(i + 2) & 0x3f) << 6) | (at(i + 3) & 0x3f);
        return 4;
    }
    return 0;
}

// Code points of `s`, invalid bytes either dropped or replaced by U+FFFD.
std::vector<char32_t> code_points(std::string_view s, bool replace_invalid) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = utf8_sequence(s, i, cp);
        if (n == 0) {
            if (replace_invalid) out.push_back(0xfffd);
            // Only one byte is skipped, so a good character right after a broken sequence
            // survives: e2 82 41 counts as two invalid bytes and then "A".
            ++i;
        } else {
            out.push_back(cp);
            i += n;
        }
    }
    return out;
}

// Inverse of utf8_sequence, without any check of its own: `cp` must be a valid code point, which
// holds for callers that pass what code_points returned. U+00E9 becomes c3 a9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Writes exactly `digits` digits, leading zeros included, as the fixed-width escapes require: 0x1f
// with 4 digits gives "001f".
void append_hex(std::string& out, std::uint32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(v >> shift) & 0xf];
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// Characters that a literal writes as escapes: controls, format characters,
// separators other than the plain space, surrogates, private use and the
// non-characters at the end of the basic plane.
bool is_printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad) return false;
    if (c < 0x7f) return true;
    if ((c >= 0x600 && c <= 0x605) || c == 0x61c || c == 0x6dd || c == 0x70f || c == 0x180e || c == 0x1680)
        return false;
    if ((c >= 0x2000 && c <= 0x200f) || (c >= 0x2028 && c <= 0x202f) || (c >= 0x205f && c <= 0x206f))
        return false;
    if (c == 0x3000 || (c >= 0xd800 && c <= 0xf8ff) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb))
        return false;
    if (c == 0xfffe || c == 0xffff || c == 0xe0001 || (c >= 0xe0020 && c <= 0xe007f) || c >= 0xf0000)
        return false;
    // Whatever the ranges above don't name counts as printable, unassigned code points included.
    return true;
}

void write_string(std::string& out, const std::string& s) {
    out += '"';
    for (char32_t c : code_points(s, true)) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else if (c < 0x10000) {
                    out += "\\u";
                    append_hex(out, c, 4);
                } else {
                    const char32_t v = c - 0x10000;
                    out += "\\u";
                    append_hex(out, 0xd800 + (v >> 10), 4);
                    out += "\\u";
                    append_hex(out, 0xdc00 + (v & 0x3ff), 4);
                }
        }
    }
    out += '"';
}

// Recurses once per nesting level, so stack use grows with the depth of `v`. Object members come
// out in insertion order, which ordered_json preserves.
void write_value(std::string& out, const nlohmann::ordered_json& v) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        case T::null:
        case T::discarded:
            out += "null";
            break;
        case T::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case T::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case T::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case T::number_float:
            out += format_double(v.get<double>());
            break;
        case T::string:
            write_string(out, v.get_ref<const std::string&>());
            break;
        case T::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                write_value(out, e);
            }
            out += ']';
            break;
        }
        case T::object: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out += ", ";
                first = false;
                write_string(out, k);
                out += ": ";
                write_value(out, e);
            }
            out += '}';
            break;
        }
        // Binary values have no JSON form, so they are written as null, like discarded ones.
        case T::binary:
            out += "null";
            break;
    }
}

}  // namespace

std::string format_double(double value) {
    // JSON has no notation for infinities or NaN.
    if (!std::isfinite(value)) return "null";
    // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]XX".
    char buf[64];
    // The shortest form of a double takes at most 24 characters, so the buffer always suffices and
    // the error code needs no look.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string_view mant = sci.substr(0, e);
    const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
    std::string out;
    // The sign is set aside so that `digits` holds digits alone; negative zero keeps its sign and
    // comes out as "-0.0".
    if (!mant.empty() && mant.front() == '-') {
        out += '-';
        mant.remove_prefix(1);
    }
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;

    // Exponents from -4 to 15 are written in plain notation, others with a signed exponent of at
    // least two digits: 1e16 gives "1e+16", 1.5e-7 gives "1.5e-07".
    if (exp < -4 || exp >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exp < 0 ? '-' : '+';
        const std::string e_digits = std::to_string(std::abs(exp));
        if (e_digits.size() < 2) out += '0';
        out += e_digits;
    } else if (exp >= 0) {
        // Digits in front of the point. 1500 has digits "15" and exp 3, so two zeros are padded
        // and ".0" keeps it recognisable as a float: "1500.0". 12.5 has "125" and exp 1, which
        // splits into "12.5".
        const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, int_len);
            out += '.';
            out.append(digits, int_len);
        }
    } else {
        out += "0.";
        // 0.0025 has digits "25" and exp -3, so two zeros go between the point and the digits.
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
    }
    return out;
}

std::string write_json_text(const nlohmann::ordered_json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

// "cmd" is set first and therefore leads the line; an `args` that is not an object adds nothing.
// Name "zoom" with {"level": 2} gives {"cmd": "zoom", "level": 2} and a line feed.
std::string write_request_line(std::string_view name, const nlohmann::ordered_json& args) {
    nlohmann::ordered_json request = nlohmann::ordered_json::object();
    request["cmd"] = std::string(name);
    if (args.is_object())
        for (const auto& [k, v] : args.items())
            if (k != "cmd") request[k] = v;  // the command name is not an argument
    std::string line = write_json_text(request);
    // Line feeds inside strings were escaped, so this is the only one in the line and marks its
    // end for the reader.
    line += '\n';
    return line;
}

// Invalid bytes vanish without a replacement character, so the result is valid UTF-8 and never
// longer than the input.
std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char32_t c : code_points(bytes, false)) append_utf8(out, c);
    return out;
}

// Trims whole code points, not bytes, so multi-byte spaces such as U+3000 go too. Text of nothing
// but spaces gives an empty string.
std::string trim_text(std::string_view utf8) {
    const auto cps = code_points(utf8, false);
    std::size_t b = 0, e = cps.size();
    while (b < e && is_space(cps[b])) ++b;
    while (e > b && is_space(cps[e - 1])) --e;
    std::string out;
    for (std::size_t i = b; i < e; ++i) append_utf8(out, cps[i]);
    return out;
}

// Trimming also takes off a carriage return left in front of the line feed.
std::string clean_line(std::string_view raw) { return trim_text(decode_utf8_lossy(raw)); }

std::string format_text_literal(std::string_view utf8) {
    const auto cps = code_points(utf8, false);
    bool has_single = false, has_double = false;
    for (char32_t c : cps) {
        has_single |= c == '\'';
        has_double |= c == '"';
    }
    // Double quotes are used only when that saves escaping: it's becomes "it's", while text with
    // both kinds is put in single quotes with its single quotes escaped.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (char32_t c : cps) {
        if (c == '\\' || c == static_cast<char32_t>(quote)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (is_printable(c)) {
            append_utf8(out, c);
        } else if (c < 0x100) {
            out += "\\x";
            append_hex(out, c, 2);
        } else if (c < 0x10000) {
            out += "\\u";
            append_hex(out, c, 4);
        } else {
            out += "\\U";
            append_hex(out, c, 8);
        }
    }
    out += quote;
    return out;
}

// Control and format characters of the hello show up as escapes, so the message stays on one line.
std::string bad_hello_text(std::string_view hello) {
    return "bad control hello: " + format_text_literal(hello);
}

// Scans the text once without recursion or parsing. Brackets inside strings don't count: {"a": [1,
// "]"]} has depth 2. The result is exact up to `limit`; anything deeper is reported as limit + 1.
int json_nesting_depth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) deepest = depth;
                // Stops at the first bracket past the limit, leaving the rest of a long line
                // unread.
                if (deepest > limit) return limit + 1;
                break;
            case ']':
            case '}':
                // A surplus closing bracket is ignored here; rejecting malformed text is left to
                // the parser.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

ParsedReply parse_reply(std::string_view line) {
    // Checked on the raw text before parsing, so no value nested past the limit is ever built.
    if (json_nesting_depth(line, MAX_REPLY_NESTING) > MAX_REPLY_NESTING)
        return {false, REPLY_TOO_DEEP_TEXT, {}};
    // With exceptions off, malformed text, an empty line included, comes back as a discarded value
    // and turns into a failure message.
    auto j = nlohmann::json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return {false, "control reply is not JSON", {}};
    if (!j.is_object()) return {false, "control reply is not a JSON object", {}};
    return {true, {}, std::move(j)};
}

}  // namespace qv
