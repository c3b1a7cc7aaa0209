#include "discovery/BeaconParser.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "discovery/DiscoveryConstants.h"
#include "discovery/WireText.h"

namespace qv {

namespace {

using json = nlohmann::json;

// Missing, null, 0, false and empty take the default.
bool is_unset(const json* v) {
    if (v == nullptr || v->is_null()) return true;
    if (v->is_boolean()) return !v->get<bool>();
    if (v->is_number_integer()) return v->get<long long>() == 0;
    if (v->is_number_unsigned()) return v->get<unsigned long long>() == 0;
    if (v->is_number_float()) return v->get<double>() == 0.0;
    if (v->is_string()) return v->get_ref<const std::string&>().empty();
    if (v->is_array() || v->is_object()) return v->empty();
    return false;
}

const json* member(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A port member: the default, a port, or nothing (the datagram is dropped).
// Every range test is made on the value as JSON gave it, before any
// conversion to int.
std::optional<int> port_member(const json* v, int fallback) {
    if (is_unset(v)) return fallback;
    if (v->is_number_unsigned()) {
        const auto u = v->get<unsigned long long>();
        if (u <= 65535) return static_cast<int>(u);
        return std::nullopt;
    }
    if (v->is_number_integer()) {
        const auto i = v->get<long long>();
        if (i >= 1 && i <= 65535) return static_cast<int>(i);
        return std::nullopt;
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || d < 1.0 || d > 65535.0) return std::nullopt;
        return static_cast<int>(d);
    }
    if (v->is_string()) return port_from_text(v->get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace

std::optional<DiscoveredPhone> parse_beacon(std::span<const std::uint8_t> data,
                                            const std::string& from_host) {
    if (data.size() > BEACON_MAX_BYTES) return std::nullopt;
    const std::string text =
        drop_invalid_utf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    const std::string_view body = trim_blank(text);
    if (body.empty() || body.front() != '{') return std::nullopt;
    const json obj = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!obj.is_object()) return std::nullopt;

    const json* magic = member(obj, "magic");
    if (magic == nullptr || !magic->is_string() || magic->get_ref<const std::string&>() != BEACON_MAGIC)
        return std::nullopt;

    const std::optional<int> port = port_member(member(obj, "port"), 8787);
    if (!port) return std::nullopt;
    // The default is one above the stream port even for 65535: the
    // stream still works there, and the control connect fails on its own.
    const std::optional<int> ctrl = port_member(member(obj, "ctrl"), *port + 1);
    if (!ctrl) return std::nullopt;

    DiscoveredPhone phone;
    phone.port = *port;
    phone.control_port = *ctrl;
    const json* name = member(obj, "name");
    if (!is_unset(name) && name->is_string()) {
        phone.name = cap_chars(name->get_ref<const std::string&>());
    } else {
        phone.name = "Phone " + from_host;
    }
    phone.host = from_host;
    if (from_host.starts_with("127.")) {
        // adb forwarding and local simulators send from loopback; the phone
        // then says where it really is.
        const json* ip = member(obj, "ip");
        if (ip != nullptr && ip->is_string()) {
            const std::string_view t = trim_blank(ip->get_ref<const std::string&>());
            if (plausible_host(t)) phone.host = std::string(t);
        }
    }
    return phone;
}

}  // namespace qv
