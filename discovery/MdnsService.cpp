/*
 * Turns a resolved mDNS record into a phone: picks a host, settles the two ports, then the name,
 * and gives nothing as soon as the host or a port cannot be used. The helpers only read the
 * record, and nothing is kept between calls.
 */
#include "discovery/MdnsService.h"

#include "discovery/WireText.h"

namespace qv {

namespace {

std::optional<std::string> ipv4_text(const std::array<std::uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

std::optional<std::string> choose_host(const MdnsService& s) {
    std::optional<std::string> host;
    for (const auto& a : s.ipv4) {
        host = ipv4_text(a);
        if (host && !host->starts_with("127.")) break;
    }
    if (host) return host;
    for (const auto& t : s.addresses)
        if (t.find(':') == std::string::npos) return t;
    if (!s.addresses.empty()) return s.addresses.front();
    return std::nullopt;
}

// The decoded TXT value of `key`, or nothing when it is missing; a key
// without a value gives "".
std::optional<std::string> txt_value(const MdnsService& s, const std::string& key) {
    // Searched in record order: of two keys that become equal once their invalid bytes are gone,
    // the first one wins.
    for (const auto& [k, v] : s.txt)
        if (drop_invalid_utf8(k) == key) return drop_invalid_utf8(v);
    return std::nullopt;
}

}  // namespace

std::string mdns_first_label(const std::string& instance) {
    std::string label;
    for (std::size_t i = 0; i < instance.size(); ++i) {
        const char c = instance[i];
        // The character after a backslash is taken as it stands, so "Cam\.1._x" gives "Cam.1". A
        // backslash at the very end has nothing to escape and is kept itself.
        if (c == '\\' && i + 1 < instance.size()) {
            label.push_back(instance[++i]);
            continue;
        }
        if (c == '.') break;
        label.push_back(c);
    }
    return label;
}

std::optional<DiscoveredPhone> phone_from_mdns(const std::string& instance, const MdnsService& service) {
    const std::optional<std::string> host = choose_host(service);
    if (!host || host->empty()) return std::nullopt;
    if (service.port < 0 || service.port > 65535) return std::nullopt;
    const int port = service.port == 0 ? 8787 : service.port;

    int control_port = port + 1;
    std::optional<std::string> ctrl = txt_value(service, "ctrl");
    if (!ctrl || ctrl->empty()) ctrl = txt_value(service, "control");
    if (ctrl && !ctrl->empty()) {
        const std::optional<int> p = port_from_text(*ctrl);
        if (!p) return std::nullopt;
        control_port = *p;
    }

    const std::optional<std::string> txt_name = txt_value(service, "name");
    const std::string name = txt_name && !txt_name->empty() ? *txt_name : mdns_first_label(instance);
    // An instance label gets here unfiltered, unlike a TXT name, so the filter has to run before
    // the cut to a number of characters.
    return DiscoveredPhone{cap_chars(drop_invalid_utf8(name)), *host, port, control_port};
}

}  // namespace qv
