/*
 * Checks how a discovered phone is turned into text and how two phones compare. A table of phones
 * runs through one parameterized test that checks key() and label() on the same value, and two
 * plain tests cover equality and ordering. The key is made of host and port, while equality and
 * ordering also look at the name and the control port, so two phones can share a key and still be
 * different values.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "discovery/DiscoveredPhone.h"

namespace qv {
namespace {

// The first field names the test case, so it must be unique and made of letters, digits or
// underscores.
struct TextCase {
    const char* label;
    DiscoveredPhone phone;
    std::string key;
    std::string text;  // label()
};

class DiscoveredPhoneText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DiscoveredPhoneText, KeyAndLabel) {
    const TextCase& c = GetParam();
    EXPECT_EQ(c.phone.key(), c.key);
    EXPECT_EQ(c.phone.label(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Phones, DiscoveredPhoneText,
    ::testing::Values(TextCase{"NamedPhone",
                               {"Pixel 8", "192.168.1.20", 8787, 8788},
                               "192.168.1.20:8787",
                               "Pixel 8  (192.168.1.20:8787)"},
                      TextCase{"GenericName",
                               {"Phone 192.168.1.20", "192.168.1.20", 8787, 8788},
                               "192.168.1.20:8787",
                               "Phone 192.168.1.20  (192.168.1.20:8787)"},
                      TextCase{"ControlPortIsNotInTheKey",
                               {"Studio", "10.0.0.5", 8554, 9000},
                               "10.0.0.5:8554",
                               "Studio  (10.0.0.5:8554)"},
                      TextCase{"UsbPhoneOnLoopback",
                               {"USB phone", "127.0.0.1", 1935, 1936},
                               "127.0.0.1:1935",
                               "USB phone  (127.0.0.1:1935)"},
                      TextCase{"EmptyName",
                               {"", "192.168.42.129", 8787, 8788},
                               "192.168.42.129:8787",
                               "  (192.168.42.129:8787)"},
                      TextCase{"HostNameFromMdns",
                               {"Cam", "pixel.local", 8787, 8788},
                               "pixel.local:8787",
                               "Cam  (pixel.local:8787)"},
                      TextCase{"PortInDecimalWithoutPadding", {"A", "h", 80, 81}, "h:80", "A  (h:80)"},
                      TextCase{"NonAsciiName",
                               {"Caméra", "192.168.1.7", 8787, 8788},
                               "192.168.1.7:8787",
                               "Caméra  (192.168.1.7:8787)"}),
    [](const auto& info) { return std::string(info.param.label); });

// Each unequal phone differs from base in one field, so a field left out of the comparison fails
// on its own line. The extra brackets keep the macro from splitting its arguments at the commas.
TEST(DiscoveredPhone, EqualOnlyWhenAllFourFieldsAre) {
    const DiscoveredPhone base{"Pixel", "192.168.1.20", 8787, 8788};
    EXPECT_EQ(base, (DiscoveredPhone{"Pixel", "192.168.1.20", 8787, 8788}));
    EXPECT_NE(base, (DiscoveredPhone{"Pixel 2", "192.168.1.20", 8787, 8788}));
    EXPECT_NE(base, (DiscoveredPhone{"Pixel", "192.168.1.21", 8787, 8788}));
    EXPECT_NE(base, (DiscoveredPhone{"Pixel", "192.168.1.20", 8554, 8788}));
    EXPECT_NE(base, (DiscoveredPhone{"Pixel", "192.168.1.20", 8787, 8555}));
}

TEST(DiscoveredPhone, ServesAsAMapKey) {
    std::map<DiscoveredPhone, int> seen;
    seen[{"Pixel", "192.168.1.20", 8787, 8788}] = 1;
    seen[{"Pixel", "192.168.1.20", 8787, 8788}] = 2;
    // Differs from the first key in the control port alone, which must be enough for a second
    // entry. The write of 2 above hit the existing entry, so the map ends with two.
    seen[{"Pixel", "192.168.1.20", 8787, 8799}] = 3;
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ((seen[{"Pixel", "192.168.1.20", 8787, 8788}]), 2);
}

}  // namespace
}  // namespace qv
