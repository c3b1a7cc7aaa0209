#pragma once
// Fixed numbers and names of phone discovery, shared by the beacon
// listener, the probes and scans, mDNS browsing and the USB flows.
#include <array>
#include <string_view>

namespace qv {

// mDNS service type the phones announce.
inline constexpr std::string_view SERVICE_TYPE = "_quillmarshwebcam._tcp.local.";
// UDP port the phones send their beacons to.
inline constexpr int BEACON_PORT = 8799;
// Required value of a beacon's "magic" member, letter case included.
inline constexpr std::string_view BEACON_MAGIC = "ZT6W";
// First four bytes a phone's stream port sends on every connection; the
// probe tests for them.
inline constexpr std::string_view ZT6S_MAGIC = "ZT6S";
// Stream ports that scans and probes try, in this order.
inline constexpr std::array<int, 3> DEFAULT_PORTS = {8787, 8554, 1935};
// Addresses at which a USB-tethered phone is reached, in the order they
// are probed.
inline constexpr std::array<std::string_view, 4> USB_TETHER_HOSTS = {"192.168.42.129", "192.168.42.1",
                                                                     "192.168.137.1", "192.168.44.1"};

}  // namespace qv
