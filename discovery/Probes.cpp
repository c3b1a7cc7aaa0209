/*
 * Finds phones by connecting to their stream ports, and lists the addresses worth trying. The USB
 * functions run the single probe over hosts and ports one after another, so their waits add up.
 * The address functions prepare a subnet sweep: one collects the machine's own addresses, the
 * other expands such an address to its neighbours. No state is shared between calls.
 */
#include "discovery/Probes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include "discovery/DiscoveryConstants.h"
#include "net/TcpConnection.h"
#include "net/UdpSocket.h"
#include "platform/Socket.h"

namespace qv {

namespace {

// At least 1 ms: 0.0004 s would be cut to 0 and is raised to 1, as is a negative time.
std::chrono::milliseconds to_ms(double s) {
    return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(s * 1000.0)));
}

void add_unique(std::vector<std::string>& out, const std::string& s) {
    if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
}

// Any address on the internet does: connecting a UDP socket only picks the
// route and the local address, no packet is sent.
constexpr const char* ROUTE_PROBE_ADDRESS = "1.1.1.1";

}  // namespace

PortList default_ports() { return PortList(DEFAULT_PORTS.begin(), DEFAULT_PORTS.end()); }

std::optional<DiscoveredPhone> probe_zt6s(const std::string& host, int port, double timeout_s) {
    if (port < 1 || port > 65535) return std::nullopt;
    const auto timeout = to_ms(timeout_s);
    TcpConnectResult c = TcpConnection::connect(host, port, timeout);
    if (!c.ok) return std::nullopt;
    c.connection.set_read_timeout(timeout);
    // Four bytes are all that is read, so a peer that goes on sending after the magic still passes
    // the size test below.
    std::array<std::uint8_t, 4> buf{};
    const RecvResult r = c.connection.recv_some(buf);
    // The connection closes as `c` goes, right after this one read.
    if (!r.ok() || r.size != ZT6S_MAGIC.size() || std::memcmp(buf.data(), ZT6S_MAGIC.data(), 4) != 0)
        return std::nullopt;
    DiscoveredPhone phone;
    phone.name = host.starts_with("127.") ? "USB phone" : "Phone " + host;
    phone.host = host;
    phone.port = port;
    phone.control_port = port + 1;
    return phone;
}

std::vector<DiscoveredPhone> probe_usb_localhost(const PortList& ports, const UsbRoutes& routes) {
    std::vector<DiscoveredPhone> hits;
    for (int port : ports)
        if (auto p = probe_zt6s(routes.loopback_host, port, routes.loopback_timeout_s)) hits.push_back(*p);
    return hits;
}

std::vector<DiscoveredPhone> probe_usb_paths(const PortList& ports, const UsbRoutes& routes) {
    std::vector<DiscoveredPhone> out;
    std::vector<std::string> seen;
    // Tests and records in one step: the first call for a key gives true, later ones false, so it
    // may be called only once per hit.
    auto fresh = [&](const DiscoveredPhone& p) {
        if (std::find(seen.begin(), seen.end(), p.key()) != seen.end()) return false;
        seen.push_back(p.key());
        return true;
    };
    // Loopback hits are recorded first, so a tether list that names the same host and port again
    // cannot add it twice or rename it.
    for (const DiscoveredPhone& p : probe_usb_localhost(ports, routes))
        if (fresh(p)) out.push_back(p);
    std::vector<std::string> tether = routes.tether_hosts;
    if (tether.empty() && routes.tether) tether.assign(USB_TETHER_HOSTS.begin(), USB_TETHER_HOSTS.end());
    for (const std::string& host : tether) {
        for (int port : ports) {
            std::optional<DiscoveredPhone> p = probe_zt6s(host, port, routes.tether_timeout_s);
            if (!p) continue;
            // Replaces the name the probe made up from the host; the duplicate test looks at host
            // and port alone.
            p->name = "USB tether phone";
            if (fresh(*p)) out.push_back(*p);
        }
    }
    return out;
}

std::vector<std::string> _local_ipv4s() {
    std::vector<std::string> out;
    for (const std::string& a : host_name_ipv4_addresses())
        if (!a.starts_with("127.")) add_unique(out, a);
    // Finds the address in use even where the host name resolves to loopback only; one already
    // listed is not added again.
    if (auto a = UdpSocket::local_address_toward(ROUTE_PROBE_ADDRESS, 80); a && !a->starts_with("127."))
        add_unique(out, *a);
    return out;
}

std::vector<std::string> _subnet_hosts(const std::string& ipv4) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits at each dot and keeps empty parts: "10.0..5" gives four parts, and the empty third
    // one is refused below.
    for (;;) {
        const std::size_t dot = ipv4.find('.', start);
        parts.push_back(ipv4.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4) return {};
    for (int i = 0; i < 3; ++i) {
        const std::string& p = parts[i];
        // The length and digit tests come before stoi, which therefore gets one to three digits
        // and cannot throw.
        if (p.empty() || p.size() > 3 ||
            !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(p) > 255)
            return {};
    }
    const std::string base = parts[0] + "." + parts[1] + "." + parts[2] + ".";
    std::vector<std::string> hosts;
    hosts.reserve(254);
    for (int last = 1; last <= 254; ++last) {
        if (std::to_string(last) == parts[3]) continue;
        hosts.push_back(base + std::to_string(last));
    }
    return hosts;
}

}  // namespace qv
