/*
 * Checks split_access_units() against literal byte streams. A case gives a stream glued together
 * from hand-written NAL units and the offsets at which its access units must begin; an expected
 * end is simply the next start, or the end of the stream for the last unit. One parameterized test
 * then compares the returned views with those offsets by address and length, so a gap, an overlap
 * or a copy of the bytes fails as surely as a wrong cut.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "companion/decode/AccessUnitSplitter.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// NAL units with 4-byte start codes, as an encoder writes them.
const Bytes AUD = {0, 0, 0, 1, 0x09, 0xf0};
const Bytes SPS = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f, 0xda};
const Bytes PPS = {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
const Bytes SEI = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0xab, 0x80};
const Bytes IDR_FIRST = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};  // first_mb_in_slice 0
const Bytes IDR_NEXT = {0, 0, 0, 1, 0x65, 0x21, 0xe2, 0x33};   // first_mb_in_slice > 0
// The byte behind the NAL header begins with first_mb_in_slice in Exp-Golomb code: a set top bit,
// as in 0x9a, means 0 and so a new picture, while the leading zeros of 0x01 give a larger number,
// a further slice of the same one.
const Bytes P_FIRST = {0, 0, 0, 1, 0x41, 0x9a, 0x22, 0x10};
const Bytes P_NEXT = {0, 0, 0, 1, 0x41, 0x01, 0x9a, 0x44};
const Bytes END_SEQ = {0, 0, 0, 1, 0x0a};
const Bytes FILLER = {0, 0, 0, 1, 0x0c, 0xff, 0xff, 0x80};
const Bytes PART_A_FIRST = {0, 0, 0, 1, 0x22, 0x9a, 0x10};
const Bytes PART_B = {0, 0, 0, 1, 0x23, 0x80, 0x10};
const Bytes PART_C = {0, 0, 0, 1, 0x24, 0x80, 0x10};

struct SplitCase {
    std::string name;
    Bytes stream;
    std::vector<std::size_t> starts;  // offset of each unit; each ends where the next starts
};

// Adds up lengths: a part is what lies between the previous start and the next, so a leading {}
// yields offset 0. In the first case below head is 42 bytes and p1 is 16, which gives 0, 42 and
// 58.
std::vector<std::size_t> offsets(std::initializer_list<Bytes> parts_before_each_start) {
    std::vector<std::size_t> out;
    std::size_t at = 0;
    for (const Bytes& p : parts_before_each_start) {
        at += p.size();
        out.push_back(at);
    }
    return out;
}

std::vector<SplitCase> split_cases() {
    const Bytes head = cat({SPS, PPS, SEI, IDR_FIRST, IDR_NEXT});
    const Bytes p1 = cat({P_FIRST, P_NEXT});
    return {
        {"ParameterSetsAndSeiGoWithTheFollowingPicture", cat({head, p1, P_FIRST}), offsets({{}, head, p1})},
        {"DelimitersOpenUnits", cat({AUD, SPS, PPS, IDR_FIRST, AUD, P_FIRST, P_NEXT, AUD, P_FIRST}),
         offsets({{}, cat({AUD, SPS, PPS, IDR_FIRST}), cat({AUD, P_FIRST, P_NEXT})})},
        {"ParameterSetsAfterASliceOpenTheNextUnit", cat({IDR_FIRST, P_NEXT, SPS, PPS, IDR_FIRST, P_FIRST}),
         offsets({{}, cat({IDR_FIRST, P_NEXT}), cat({SPS, PPS, IDR_FIRST})})},
        {"TwoKeyPicturesBackToBack", cat({IDR_FIRST, IDR_NEXT, IDR_FIRST}),
         offsets({{}, cat({IDR_FIRST, IDR_NEXT})})},
        {"ThreeByteStartCodes",
         {0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x41, 0x9a, 0x11, 0, 0, 1, 0x41, 0x01, 0x22},
         {0, 6}},
        {"EndOfSequenceAndFillerStayWithTheirPicture", cat({P_FIRST, FILLER, END_SEQ, SPS, IDR_FIRST}),
         offsets({{}, cat({P_FIRST, FILLER, END_SEQ})})},
        {"PartitionAOpensBAndCStay", cat({P_FIRST, PART_A_FIRST, PART_B, PART_C, PART_A_FIRST}),
         offsets({{}, P_FIRST, cat({PART_A_FIRST, PART_B, PART_C})})},
        {"BytesBeforeTheFirstStartCodeAreLeftOut", cat({{0xab, 0xcd, 0x01}, IDR_FIRST, P_FIRST}), {3, 3 + 8}},
        {"ZerosAheadOfAThreeByteStartCodeMakeItFourBytes",
         {0, 0, 1, 0x65, 0x88, 0, 0, 0, 0, 1, 0x41, 0x9a},
         {0, 6}},
        {"Empty", {}, {}},
        {"NoStartCode", {0x65, 0x88, 0x84, 0x00, 0x00}, {}},
        {"CutOffAfterTheStartCode", cat({IDR_FIRST, {0, 0, 0, 1}}), {0}},
        {"SliceCutOffAfterItsHeaderStays", cat({IDR_FIRST, {0, 0, 0, 1, 0x41}}), {0}},
        {"CutOffInsideAStartCode", cat({IDR_FIRST, {0, 0}}), {0}},
        {"OnlyParameterSets", cat({SPS, PPS}), {0}},
    };
}

class SplitAccessUnits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAccessUnits, CutsAtUnitBoundaries) {
    const SplitCase& c = GetParam();
    const auto units = split_access_units(c.stream);
    ASSERT_EQ(units.size(), c.starts.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The last unit runs to the end of the stream, so a trailing stub such as a lone start
        // code belongs to it. Starts {0, 6} in 18 bytes mean lengths 6 and 12.
        const std::size_t end = i + 1 < c.starts.size() ? c.starts[i + 1] : c.stream.size();
        EXPECT_EQ(units[i].data(), c.stream.data() + c.starts[i]) << "unit " << i;
        EXPECT_EQ(units[i].size(), end - c.starts[i]) << "unit " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Literal, SplitAccessUnits, ::testing::ValuesIn(split_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qv
