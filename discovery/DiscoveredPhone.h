#pragma once
// A phone that discovery found: where its stream and control channel
// listen, and the name it goes by. A plain value, copied and compared
// whole and never changed once made; snapshots of the registry are lists
// of these. Ordered field by field, so it can serve as a map key. Any
// thread.
#include <compare>
#include <string>

namespace qv {

struct DiscoveredPhone {
    std::string name;      // display name
    std::string host;      // address text (dotted IPv4 as a rule; mDNS may give other text)
    int port = 0;          // TCP stream port
    int control_port = 0;  // TCP control port: the stream port + 1 unless the phone says otherwise

    // The source key: "{host}:{port}", as the switcher names its sources.
    std::string key() const;
    // "{name}  ({host}:{port})", with two spaces before the parenthesis:
    // the text lists show, and what snapshots are sorted by.
    std::string label() const;

    bool operator==(const DiscoveredPhone&) const = default;
    auto operator<=>(const DiscoveredPhone&) const = default;
};

}  // namespace qv
