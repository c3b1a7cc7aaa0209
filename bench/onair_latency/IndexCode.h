#pragma once
// A picture number drawn so that it survives H.264 compression, scaling to
// the camera size and the test camera library's region means: three large
// flat grey areas, each at one of eight levels, carry three bits each of
// the number modulo INDEX_MODULO. The areas are the camera record's centre
// box and its top and bottom strips, drawn a margin larger than those
// regions so that the blur at their edges stays outside what is averaged.
// The rest of the picture keeps its moving test pattern, so the decoder
// works as hard as on a real stream.
//
// Pure functions; any thread.
#include <array>
#include <optional>

#include "tools/phone_sim/I420Frame.h"

namespace qv::bench {

inline constexpr int INDEX_BITS_PER_AREA = 3;
inline constexpr int INDEX_AREAS = 3;
inline constexpr int INDEX_MODULO = 1 << (INDEX_BITS_PER_AREA * INDEX_AREAS);  // 512

// Blue, green, red means of one region, as the camera record gives them.
using RegionMean = std::array<int, 3>;

// Overwrites the three areas of `picture` (any even size) with the grey
// levels of `index` modulo INDEX_MODULO.
void draw_index(sim::I420Frame& picture, int index);

// The number from the means of the centre box, the top strip and the
// bottom strip; absent when any of them is not a flat grey near a level
// (the idle card, or a picture of something else).
std::optional<int> read_index(const RegionMean& centre, const RegionMean& top, const RegionMean& bottom);

// Largest distance of any of the nine means from its nearest level; what
// is left of the tolerance that read_index allows.
int level_error(const RegionMean& centre, const RegionMean& top, const RegionMean& bottom);

}  // namespace qv::bench
