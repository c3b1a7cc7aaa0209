#pragma once
// Stream-port probes and the host lists that scans sweep.
//
// A probe opens a TCP connection and takes the peer for a phone when the
// first read brings exactly the four bytes of ZT6S_MAGIC (a phone in serve
// mode starts every stream connection with them). It sends nothing and
// closes right after that one read. Every failure (refused, unreachable,
// time-out, reset, fewer bytes) is simply no phone.
//
// Threads: any; each call blocks its caller for its probes (at most twice
// the time-out per probe: connect, then the read).
#include <optional>
#include <string>
#include <vector>

#include "discovery/DiscoveredPhone.h"

namespace qv {

using PortList = std::vector<int>;
// DEFAULT_PORTS as a list: 8787, 8554, 1935.
PortList default_ports();

// Where the USB probes look and how long each waits. The defaults are the
// real ones; tests point them at loopback addresses of their own.
struct UsbRoutes {
    std::string loopback_host = "127.0.0.1";  // where adb forwarding puts a USB phone's ports
    std::vector<std::string> tether_hosts;    // empty: USB_TETHER_HOSTS
    bool tether = true;                       // false: no tether address is probed at all
    double loopback_timeout_s = 0.45;
    double tether_timeout_s = 0.5;
};

// The probe. A hit is named "USB phone" on a host beginning with "127.",
// "Phone {host}" elsewhere; its control port is port + 1.
std::optional<DiscoveredPhone> probe_zt6s(const std::string& host, int port, double timeout_s = 0.35);

// The loopback host on each port in order (0.45 s each).
std::vector<DiscoveredPhone> probe_usb_localhost(const PortList& ports = default_ports(),
                                                 const UsbRoutes& routes = {});

// Loopback hits first, then for each tether address in order and each port
// in order a probe (0.5 s each) whose hit is named "USB tether phone"; a
// key already seen is not repeated. One probe after another.
std::vector<DiscoveredPhone> probe_usb_paths(const PortList& ports = default_ports(),
                                             const UsbRoutes& routes = {});

// The machine's own IPv4 addresses that are not loopback: those its host
// name resolves to, then the one the system would send from towards the
// internet (learnt from a UDP socket's connect, which sends nothing);
// duplicates removed, each at its first place. Failures are ignored.
std::vector<std::string> _local_ipv4s();

// The other 253 addresses of the /24 network of a dotted IPv4 address,
// base.1 to base.254 in ascending order without the address itself.
// Empty unless the text has four parts, the first three of them decimal
// numbers 0-255 (so a sweep never resolves a name).
std::vector<std::string> _subnet_hosts(const std::string& ipv4);

}  // namespace qv
