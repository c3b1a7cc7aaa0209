#pragma once
// Turns a stream of axis readings into single pushes: an axis fires once
// when its absolute value reaches AXIS_FIRE (0.55 counts) and fires again
// only after its absolute value has fallen below AXIS_REARM. The latch
// belongs to the axis, not to a direction: a stick swung from one side to
// the other without passing below AXIS_REARM fires once.
//
// Threads: the poller thread alone. At most one entry per axis number SDL
// can give (0 to 255), shared by all gamepads.
#include <map>
#include <optional>

namespace qv {

inline constexpr double AXIS_FIRE = 0.55;
inline constexpr double AXIS_REARM = 0.2;

class AxisLatch {
public:
    // One reading of `axis`, a fraction of full deflection (-1.0 to 1.0).
    // Returns the direction (1 for a value of 0 or more, else -1) when the
    // axis fires now, nothing otherwise.
    std::optional<int> reading(int axis, double value);

    bool latched(int axis) const;

private:
    std::map<int, bool> _axis_latched;
};

}  // namespace qv
