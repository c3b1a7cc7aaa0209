/*
 * Exercises four independent text helpers: dropping bytes that are not valid UTF-8, capping a
 * string by characters, reading a port number and judging a host string. The larger tables pair an
 * input with its exact expected result, so refused input is pinned down as closely as accepted
 * input.
 */
#include <gtest/gtest.h>

#include <string>

#include "discovery/WireText.h"

namespace qv {
namespace {

struct Utf8Case {
    const char* label;
    std::string in;
    std::string out;
};

class DropInvalidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(DropInvalidUtf8, KeepsOnlyWholeCharacters) {
    EXPECT_EQ(drop_invalid_utf8(GetParam().in), GetParam().out);
}

// Some literals are split because a \x escape swallows the hex digits after it: "\x80b" would not
// be a byte and a letter. In the broken sequence, E2 announces three bytes and 82 fits, but A
// cannot continue it, so two bytes go and A stays. The zero-byte row passes its length, or the
// string would end at "a".
INSTANTIATE_TEST_SUITE_P(
    Bytes, DropInvalidUtf8,
    ::testing::Values(Utf8Case{"Ascii", "{\"a\":1}", "{\"a\":1}"},
                      Utf8Case{"TwoThreeFourByteCharacters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB1",
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB1"},
                      Utf8Case{"LoneContinuation",
                               "a\x80"
                               "b",
                               "ab"},
                      Utf8Case{"BrokenSequenceKeepsTheByteThatBrokeIt",
                               "\xE2\x82"
                               "A",
                               "A"},
                      Utf8Case{"TruncatedAtTheEnd", "ok\xF0\x9F\x93", "ok"},
                      Utf8Case{"OverlongSlash",
                               "\xC0\xAF"
                               "x",
                               "x"},
                      Utf8Case{"OverlongThreeByte",
                               "\xE0\x80\xAF"
                               "x",
                               "x"},
                      Utf8Case{"Surrogate",
                               "\xED\xA0\x80"
                               "x",
                               "x"},
                      Utf8Case{"AboveUnicode",
                               "\xF4\x90\x80\x80"
                               "x",
                               "x"},
                      Utf8Case{"NeverALeadByte",
                               "\xFF\xFE"
                               "x",
                               "x"},
                      Utf8Case{"NulIsKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CapChars, CutsAtACharacterBoundary) {
    EXPECT_EQ(cap_chars("abc", 2), "ab");
    // The limit counts characters, not bytes: two of these two-byte characters make four bytes.
    EXPECT_EQ(cap_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(cap_chars("short", 64), "short");
    EXPECT_EQ(cap_chars(std::string(1000, 'n')).size(), MAX_NAME_CHARS);
}

struct PortCase {
    const char* text;
    // Empty means the text must be refused.
    std::optional<int> port;
};

TEST(PortFromText, ReadsWholeDecimalPortsOnly) {
    // Blanks around the number, a plus sign and leading zeros are accepted; the value must lie in
    // 1 to 65535. The twenty-digit row exceeds even 64 bits, so it must be refused rather than
    // wrap into range.
    const PortCase cases[] = {
        {"8788", 8788}, {" +8788 ", 8788}, {"00080", 80}, {"1", 1},       {"65535", 65535},
        {"0", {}},      {"65536", {}},     {"-1", {}},    {"8788.5", {}}, {"8e3", {}},
        {"word", {}},   {"", {}},          {"  ", {}},    {"+", {}},      {"99999999999999999999", {}},
        {"0x1f90", {}}, {"87 88", {}},
    };
    // The quotes make blank and empty inputs visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(port_from_text(c.text), c.port) << '"' << c.text << '"';
}

TEST(PlausibleHost, AddressesAndNamesButNoBlanksOrControlCharacters) {
    for (const char* ok : {"192.168.1.20", "fe80::1", "pixel-8.local", "a_b"})
        EXPECT_TRUE(plausible_host(ok)) << ok;
    for (const char* bad : {"", "evil host", "a\nb", "x;rm", "http://x"})
        EXPECT_FALSE(plausible_host(bad)) << bad;
    // The letter itself is acceptable, so only the length can refuse this one.
    EXPECT_FALSE(plausible_host(std::string(254, 'a')));
}

}  // namespace
}  // namespace qv
