#pragma once
// Rules for text and numbers that come from the network (beacons, mDNS
// TXT records): what is kept of bytes that are not UTF-8, how long a name
// may be, and which numbers are ports. Pure functions: any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Longest display name kept, in characters (code points). A phone that
// sends more has its name cut there, never inside a character.
inline constexpr std::size_t MAX_NAME_CHARS = 64;

// The bytes with every sequence that is not valid UTF-8 left out (an
// overlong form, a surrogate, a code point above U+10FFFF, a lone or
// broken sequence: its valid beginning is dropped and decoding goes on
// with the next byte).
std::string drop_invalid_utf8(std::string_view bytes);

// Valid UTF-8 cut to at most `max_chars` code points.
std::string cap_chars(std::string_view utf8, std::size_t max_chars = MAX_NAME_CHARS);

// Space, tab, line feed, carriage return, vertical tab and form feed
// removed at both ends.
std::string_view trim_blank(std::string_view s);

// A TCP port, 1 to 65535, written as a decimal integer with an optional
// sign and blanks around it ("8788", " +8788 "). Nothing for any other
// text: a word, a fraction, a number out of range (checked on the digits,
// never by converting a number that does not fit).
std::optional<int> port_from_text(std::string_view text);

// True for a text that can only be a host: an IPv4 or IPv6 address, or a
// name of letters, digits, '-', '_' and '.', at most 253 bytes.
bool plausible_host(std::string_view text);

}  // namespace qv
