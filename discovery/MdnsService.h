#pragma once
// What discovery makes of a resolved mDNS instance: its phone, chosen by
// the rules below. Pure functions: any thread.
//
// - host: the first IPv4 address that is not loopback (with only loopback
//   ones, the last of them); else the first text address without ":"; else
//   the first text address (IPv6); none at all: no phone.
// - stream port: the service's port, 8787 when it is 0.
// - control port: TXT "ctrl", else TXT "control" when "ctrl" is missing or
//   empty, else the stream port + 1; a value that is not a port 1-65535
//   makes the instance ignored.
// - name: TXT "name" when not empty, else the instance label (the text
//   before the first unescaped "."); cut to MAX_NAME_CHARS characters.
// TXT keys and values lose the bytes that are not UTF-8.
#include <optional>
#include <string>

#include "discovery/DiscoveredPhone.h"
#include "discovery/MdnsEngine.h"

namespace qv {

// The instance label of a full instance name, with "\." and "\\" read
// back as "." and "\".
std::string mdns_first_label(const std::string& instance);

std::optional<DiscoveredPhone> phone_from_mdns(const std::string& instance, const MdnsService& service);

}  // namespace qv
