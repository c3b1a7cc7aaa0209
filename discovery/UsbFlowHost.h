#pragma once
// Which hosts reach a phone over USB rather than over the network. Pure
// function: any thread.
#include <string_view>

namespace qv {

// True when the USB set-up reaches the host: 127.0.0.1, where adb
// forwarding puts a USB phone's ports, or exactly one of USB_TETHER_HOSTS.
// A manual add of such a host runs the USB set-up instead of adding a
// source. Other loopback addresses (127.0.0.2, say) are not among them:
// the set-up never probes them, so a phone typed in there is added as
// typed. The host is compared as given: trim it first.
bool is_usb_flow_host(std::string_view host);

}  // namespace qv
