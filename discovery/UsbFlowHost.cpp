/*
 * Compares the host as text with one loopback address and the tether list; nothing is resolved.
 */
#include "discovery/UsbFlowHost.h"

#include <algorithm>

#include "discovery/DiscoveryConstants.h"

namespace qv {

bool is_usb_flow_host(std::string_view host) {
    if (host == "127.0.0.1") return true;
    return std::find(USB_TETHER_HOSTS.begin(), USB_TETHER_HOSTS.end(), host) != USB_TETHER_HOSTS.end();
}

}  // namespace qv
