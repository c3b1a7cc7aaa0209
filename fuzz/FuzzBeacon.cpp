// A datagram on the beacon port, from anyone on the network, as discovery
// takes it: from a LAN sender and from a loopback one (which alone may name
// another address). Whatever it makes of the bytes must be a phone the
// switcher can use: a name of at most MAX_NAME_CHARS characters, ports in
// range (the control port's default is one above the stream port, 65536
// for a stream on 65535, whose control connect then fails on its own).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "discovery/BeaconParser.h"
#include "discovery/WireText.h"

using namespace qv;

namespace {

void check(const std::optional<DiscoveredPhone>& p) {
    if (!p) return;
    if (p->port < 1 || p->port > 65535 || p->control_port < 1 || p->control_port > 65536) std::abort();
    if (p->host.empty()) std::abort();
    if (cap_chars(p->name) != p->name) std::abort();
    (void)p->label();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check(parse_beacon(bytes, "192.168.1.20"));
    check(parse_beacon(bytes, "127.0.0.1"));
    return 0;
}
