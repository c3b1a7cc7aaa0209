#pragma once
// H.264 Annex-B byte streams: the one scanner for start codes that the
// access-unit queue, the decoder's splitter and the phone simulator share.
//
//   3-byte start code:  00 00 01  <NAL header> ...
//   4-byte start code:  00 00 00 01  <NAL header> ...
//
// A 00 00 01 with a zero byte in front of it is the 4-byte form, which
// then begins at that zero. The scan looks for the 01 bytes with memchr
// (many bytes per step) and tests the two bytes in front of each, so it
// costs little more than reading the bytes once.
//
// Pure functions without state: any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qv {

struct StartCode {
    std::size_t offset = 0;  // its first byte
    std::size_t length = 0;  // 3 or 4

    // Where the NAL header byte would be; equal to the data's size when the
    // data ends right after the start code.
    std::size_t header() const { return offset + length; }
    bool operator==(const StartCode&) const = default;
};

// The first start code lying wholly at or after `from`: the first 00 00 01
// whose bytes all lie there, taken as the 4-byte form when the byte in
// front of it is a zero at or after `from` as well. Nothing when there is
// none; a start code cut off by the end of the data (00 00, 00 00 00) is
// none. To walk the NAL units, continue from the header() of the last one
// found (or from one past it, to pass over its header byte).
std::optional<StartCode> next_start_code(std::span<const std::uint8_t> bytes, std::size_t from = 0);

}  // namespace qv
