/*
 * Applies two thresholds to each axis reading, so that one push gives one result.
 */
#include "hotkeys/AxisLatch.h"

#include <cmath>

namespace qv {

std::optional<int> AxisLatch::reading(int axis, double value) {
    const double magnitude = std::fabs(value);
    bool& is_latched = _axis_latched[axis];
    // Readings 0.6, 0.3, 0.7, 0.1, 0.6 fire at the first and last only: 0.3 does not rearm, 0.1
    // does.
    if (magnitude >= AXIS_FIRE && !is_latched) {
        is_latched = true;
        return value >= 0 ? 1 : -1;
    }
    if (magnitude < AXIS_REARM) is_latched = false;
    return std::nullopt;
}

bool AxisLatch::latched(int axis) const {
    const auto it = _axis_latched.find(axis);
    return it != _axis_latched.end() && it->second;
}

}  // namespace qv
