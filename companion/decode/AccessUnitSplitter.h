#pragma once
// Splits an H.264 Annex-B byte stream into access units, the pieces that the
// phone sends one at a time (one coded picture each, with the parameter
// sets and supplemental information that precede it).
//
// A new access unit begins at
//   - an access unit delimiter (NAL type 9), or at a sequence parameter set
//     (7), picture parameter set (8), SEI (6) or NAL type 14..18 that follows
//     a slice of the current unit: those belong to the picture after them;
//   - a slice (NAL type 1, 2 or 5) whose first_mb_in_slice is 0, when the
//     current unit already holds a slice and no NAL above opened a new unit.
// Slices with first_mb_in_slice > 0, partitions B and C (3, 4), end of
// sequence/stream (10, 11) and filler (12) stay with the current unit.
//
// Each unit starts at its first start code (a zero byte in front of
// 00 00 01 is taken as part of a 4-byte start code). Bytes before the first
// start code belong to no unit and are left out. A slice NAL cut off after
// its header byte cannot tell where its picture starts and stays with the
// current unit.
//
// Pure function, no state: callable from any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

// The returned spans point into `stream`; they are valid as long as it is.
std::vector<std::span<const std::uint8_t>> split_access_units(std::span<const std::uint8_t> stream);

}  // namespace qv
