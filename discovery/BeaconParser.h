#pragma once
// The beacon datagram: what a phone in serve mode sends to UDP port 8799
// (BEACON_PORT), and the phone it stands for. Pure function: any thread.
//
// One datagram, at most BEACON_MAX_BYTES, holding a JSON object as UTF-8
// text (blanks around it allowed):
//
//   { "magic": "ZT6W",          required, exactly
//     "port":  8787,            stream port          default 8787
//     "ctrl":  8788,            control port         default port + 1
//     "name":  "Pixel 8",       display name         default "Phone {sender}"
//     "ip":    "192.168.1.20" } the phone's address, read only from a
//                               loopback sender      default the sender
//
// A default stands in for a member that is missing, null, 0, false or
// empty. "port" and "ctrl" are whole numbers 1-65535, as JSON numbers
// (8787 or 8787.0) or as decimal text ("8787"); anything else (a fraction,
// a number out of range, a word, true) drops the whole datagram. Bytes that
// are not UTF-8 are left out before parsing; a name is cut to
// MAX_NAME_CHARS characters; an "ip" that cannot be a host is ignored.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "discovery/DiscoveredPhone.h"

namespace qv {

// Longest datagram accepted; a longer one is dropped whole.
inline constexpr std::size_t BEACON_MAX_BYTES = 4096;

// The phone a datagram from `from_host` (dotted IPv4 text) announces, or
// nothing when the datagram is not a beacon.
std::optional<DiscoveredPhone> parse_beacon(std::span<const std::uint8_t> data, const std::string& from_host);

}  // namespace qv
