/*
 * Checks next_start_code against literal byte sequences whose answers were worked out by hand. A
 * table of cases feeds one parameterised test, which compares presence, offset, length and
 * header() for a single call. A separate test then chains calls from header() to header(), the way
 * a caller walks a whole stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/AnnexB.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One call and its expected answer. The label becomes part of the test's name, so it must be
// unique and hold only letters, digits or underscores. An empty `found` means no start code is
// expected.
struct ScanCase {
    const char* label;
    Bytes bytes;
    std::size_t from;
    std::optional<StartCode> found;
};

std::optional<StartCode> at(std::size_t offset, std::size_t length) { return StartCode{offset, length}; }

// The filler byte 0xab is neither 0 nor 1, so it can neither form a start code nor extend the one
// in `tail`: with 5000 filler bytes the code begins exactly at 5000.
Bytes filler_then(std::size_t filler, const Bytes& tail) {
    Bytes out(filler + tail.size(), 0xab);
    std::copy(tail.begin(), tail.end(), out.begin() + static_cast<std::ptrdiff_t>(filler));
    return out;
}

// Worked example, five zeros then 01 at index 5: 00 00 01 lies at 3, the zero at 2 joins it, and
// the two earlier zeros stay outside, giving offset 2, length 4.
std::vector<ScanCase> scan_cases() {
    return {
        {"Empty", {}, 0, std::nullopt},
        {"ThreeByteStartCode", {0, 0, 1, 0x65, 0x88}, 0, at(0, 3)},
        {"FourByteStartCode", {0, 0, 0, 1, 0x67}, 0, at(0, 4)},
        {"LongerRunOfZerosEndsInTheFourByteForm", {0, 0, 0, 0, 0, 1, 0x41}, 0, at(2, 4)},
        {"BytesInFront", {0xab, 0xcd, 0, 0, 1, 0x41}, 0, at(2, 3)},
        {"NonZeroInFrontKeepsThreeBytes", {0x80, 0, 0, 1, 0x41}, 0, at(1, 3)},
        {"LeadingOneIsNoStartCode", {1, 0, 0, 1, 0x41}, 0, at(1, 3)},
        {"EndsRightAfterTheStartCode", {0xab, 0, 0, 0, 1}, 0, at(1, 4)},
        {"OnlyAStartCode", {0, 0, 1}, 0, at(0, 3)},
        // Cut off by the end of the data.
        {"CutAfterTwoZeros", {0x41, 0x9a, 0, 0}, 0, std::nullopt},
        {"CutAfterThreeZeros", {0x41, 0, 0, 0}, 0, std::nullopt},
        {"SingleZero", {0}, 0, std::nullopt},
        {"ZeroOne", {0, 1}, 0, std::nullopt},
        {"NoStartCode", {0x65, 0x88, 0x84, 0x21, 0x01, 0x01}, 0, std::nullopt},
        {"EmulationPreventionIsNoStartCode", {0x41, 0, 0, 3, 1, 0, 0, 3, 0}, 0, std::nullopt},
        {"OneZeroBeforeTheOneIsNotEnough", {0x41, 0, 1, 0x41, 0, 1}, 0, std::nullopt},
        // From a position inside the data.
        {"FromTheHeaderFindsTheNext", {0, 0, 1, 0x41, 0x9a, 0, 0, 0, 1, 0x65}, 3, at(5, 4)},
        {"FromJustPastTheFirstZero", {0, 0, 0, 1, 0x65}, 1, at(1, 3)},
        {"ZeroInFrontBeforeFromStaysOut", {0, 0, 1, 0, 0, 0, 1, 0x65}, 4, at(4, 3)},
        {"ZeroInFrontAtFromCounts", {0, 0, 1, 0, 0, 0, 1, 0x65}, 3, at(3, 4)},
        {"ZeroHeaderByteStartsTheNextCode", {0, 0, 1, 0, 0, 1, 0x65}, 3, at(3, 3)},
        {"PastTheHeaderByteItIsMissed", {0, 0, 1, 0, 0, 1, 0x65}, 4, std::nullopt},
        {"FromInsideTheOnlyStartCode", {0, 0, 1, 0x65}, 1, std::nullopt},
        {"FromTheEnd", {0, 0, 1}, 3, std::nullopt},
        {"FromBeyondTheEnd", {0, 0, 1}, 7, std::nullopt},
        {"FewerThanThreeBytesLeft", {0, 0, 1, 0x41, 0, 0}, 4, std::nullopt},
        // Far past the first bytes memchr looks at in one step.
        {"FarIntoTheData", filler_then(5000, {0, 0, 1, 0x65}), 0, at(5000, 3)},
        {"FarIntoTheDataFourBytes", filler_then(5000, {0, 0, 0, 1, 0x65}), 17, at(5000, 4)},
        {"OnesWithoutZerosAllTheWay", Bytes(4096, 1), 0, std::nullopt},
    };
}

class NextStartCode : public ::testing::TestWithParam<ScanCase> {};

TEST_P(NextStartCode, FindsTheFirstStartCodeAtOrAfterFrom) {
    const ScanCase& c = GetParam();
    const std::optional<StartCode> found = next_start_code(c.bytes, c.from);
    // ASSERT ends the test on a mismatch, so c.found surely holds a value wherever it is
    // dereferenced below.
    ASSERT_EQ(found.has_value(), c.found.has_value());
    if (found) {
        EXPECT_EQ(found->offset, c.found->offset);
        EXPECT_EQ(found->length, c.found->length);
        EXPECT_EQ(found->header(), c.found->offset + c.found->length);
    }
}

INSTANTIATE_TEST_SUITE_P(Literal, NextStartCode, ::testing::ValuesIn(scan_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(NextStartCode, WalksEveryUnitOfAStream) {
    const Bytes stream = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 1, 0x65, 0x88, 0, 0, 1};
    std::vector<StartCode> seen;
    // header() lies at least three bytes past the code's offset, so each pass advances. The last
    // code ends the data: its header() is 20, the stream's size, and the search from there finds
    // nothing.
    for (auto sc = next_start_code(stream); sc; sc = next_start_code(stream, sc->header()))
        seen.push_back(*sc);
    const std::vector<StartCode> expected = {{0, 4}, {6, 4}, {12, 3}, {17, 3}};
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace qv
