#pragma once
// The adb runs a forwarding makes, with the time-out of each. When a run
// outlives its time-out the tool is killed and the whole forwarding ends
// as timed out.
#include <chrono>
#include <string_view>

namespace qv {

// "adb start-server": its exit status and output are not looked at.
inline constexpr std::string_view ADB_START_SERVER = "start-server";
inline constexpr std::chrono::seconds ADB_START_SERVER_TIMEOUT{12};

// "adb devices": a "List of ..." header line, then one line per device
// with its serial, a TAB and its state ("device" when ready).
inline constexpr std::string_view ADB_DEVICES = "devices";
inline constexpr std::chrono::seconds ADB_DEVICES_TIMEOUT{8};

// "adb forward tcp:{p} tcp:{p}", once for the stream port and once for
// the control port; exit status 0 means the forward is in place.
inline constexpr std::string_view ADB_FORWARD = "forward";
inline constexpr std::chrono::seconds ADB_FORWARD_TIMEOUT{5};

}  // namespace qv
