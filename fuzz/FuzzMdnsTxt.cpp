// A resolved mDNS instance as the daemon hands it over: the instance name,
// the port and the TXT properties are whatever a device on the network
// announced. The input is cut into the instance name, the port and TXT
// "key=value" entries at each zero byte; the addresses are fixed, so the
// fuzzer spends its time on the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/MdnsService.h"
#include "discovery/WireText.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto next = [&in]() {
        const std::size_t z = in.find('\0');
        const std::string_view part = in.substr(0, z);
        in.remove_prefix(z == std::string_view::npos ? in.size() : z + 1);
        return std::string(part);
    };
    const std::string instance = next();
    MdnsService service;
    const std::string port = next();
    service.port = port.empty() ? 0
                                : static_cast<unsigned char>(port[0]) << 8 |
                                      (port.size() > 1 ? static_cast<unsigned char>(port[1]) : 0);
    service.ipv4 = {{192, 168, 1, 30}};
    service.addresses = {"192.168.1.30", "fe80::1"};
    while (!in.empty()) {
        const std::string entry = next();
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            service.txt.emplace_back(entry, std::string());
        } else {
            service.txt.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    (void)mdns_first_label(instance);
    const auto phone = phone_from_mdns(instance, service);
    if (phone) {
        if (phone->port < 1 || phone->port > 65535 || phone->control_port < 1 || phone->control_port > 65536)
            std::abort();
        if (cap_chars(phone->name) != phone->name) std::abort();
        (void)phone->label();
    }
    return 0;
}
