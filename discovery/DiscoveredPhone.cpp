/*
 * Derives a phone's text forms from its fields; the label contains the key.
 */
#include "discovery/DiscoveredPhone.h"

namespace qv {

std::string DiscoveredPhone::key() const { return host + ":" + std::to_string(port); }

std::string DiscoveredPhone::label() const { return name + "  (" + key() + ")"; }

}  // namespace qv
