#include <gtest/gtest.h>

#include <string>

#include "discovery/DiscoveryConstants.h"
#include "discovery/UsbFlowHost.h"

namespace qv {
namespace {

struct HostCase {
    // Ends up in the gtest name, so it must be unique in the table and hold only letters, digits
    // or underscores.
    const char* label;
    std::string host;
    bool usb;
};

class UsbFlowHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(UsbFlowHost, DecidesWhetherTheUsbFlowTakesTheHost) {
    EXPECT_EQ(is_usb_flow_host(GetParam().host), GetParam().usb) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, UsbFlowHost,
    ::testing::Values(
        HostCase{"DefaultLoopback", "127.0.0.1", true},
        HostCase{"OtherLoopbackIsTypedAsIs", "127.0.0.2", false},
        HostCase{"LoopbackPrefixOnly", "127.", false}, HostCase{"TetherRndis", "192.168.42.129", true},
        HostCase{"TetherGateway", "192.168.42.1", true},
        HostCase{"TetherWindowsSharing", "192.168.137.1", true},
        HostCase{"TetherOther", "192.168.44.1", true}, HostCase{"SameSubnetOtherHost", "192.168.42.2", false},
        HostCase{"TetherAddressAsPrefix", "192.168.42.12", false},
        HostCase{"TetherAddressWithMore", "192.168.42.1290", false},
        HostCase{"LanPhone", "192.168.1.20", false}, HostCase{"NoDotAfter127", "1270.0.0.1", false},
        HostCase{"LoopbackWithoutTheDot", "127", false}, HostCase{"Localhost", "localhost", false},
        HostCase{"Ipv6Loopback", "::1", false}, HostCase{"BlankInFront", " 127.0.0.1", false},
        HostCase{"BlankAfterATetherAddress", "192.168.42.1 ", false}, HostCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

// Can share the fixture's name because the table's cases register as Hosts/UsbFlowHost.
TEST(UsbFlowHost, EveryTetherAddressGoesToTheUsbFlow) {
    for (std::string_view host : USB_TETHER_HOSTS) EXPECT_TRUE(is_usb_flow_host(host)) << host;
}

}  // namespace
}  // namespace qv
