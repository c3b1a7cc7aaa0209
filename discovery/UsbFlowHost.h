#pragma once
// Which hosts reach a phone over USB rather than over the network. Pure
// function: any thread.
#include <string_view>

namespace qv {

// True when the host is a loopback address (begins with "127.", where adb
// forwarding puts a USB phone's ports) or exactly one of USB_TETHER_HOSTS.
// A manual add of such a host runs the USB set-up instead of adding a
// source. The host is compared as given: trim it first.
bool is_usb_flow_host(std::string_view host);

}  // namespace qv
