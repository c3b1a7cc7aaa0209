#pragma once
// The outcome of one adb forwarding run, failures included: forwarding
// never throws, it returns one of these. The message is one status line
// for the operator, shown as it is. A plain value; any thread.
#include <optional>
#include <string>

namespace qv {

struct AdbForwardResult {
    bool ok = false;                      // the forwards are in place, or forwarding was skipped off Windows
    std::string message;                  // one status line for the operator
    int devices = 0;                      // ready devices that adb listed
    std::optional<std::string> adb_path;  // full path of the adb executable used, when one was found

    bool operator==(const AdbForwardResult&) const = default;
};

}  // namespace qv
