/*
 * Sets a name on a fresh thread, reads it back on that same thread and compares it with the part
 * Linux should have kept. Several cases sit at the 15-byte limit, where a cut inside a UTF-8
 * sequence has to drop the whole sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/Thread.h"

namespace qv {
namespace {

struct NameCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // or underscores.
    const char* label;
    std::string name;
    std::string kept;  // what Linux keeps: at most 15 bytes, whole UTF-8 sequences only
};

class LinuxThreadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LinuxThreadName, KeepsWhatFits) {
    const NameCase& c = GetParam();
    // Differs from every expected name, so even the Empty case fails if the thread stored no
    // result.
    std::string read_back = "(not run)";
    // join() comes before the comparison, so read_back needs no lock.
    std::thread([&] {
        set_current_thread_name(c.name);
        read_back = current_thread_name();
    }).join();
    EXPECT_EQ(read_back, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LinuxThreadName,
    ::testing::Values(NameCase{"Short", "ZT6S-recv", "ZT6S-recv"},
                      NameCase{"ExactlyFifteen", "ZT6S-decode-123", "ZT6S-decode-123"},
                      NameCase{"SixteenLosesOne", "ZT6S-decode-1234", "ZT6S-decode-123"},
                      NameCase{"Long", "Quillmarsh-Softcam", "Quillmarsh-Soft"},
                      // "é" is two bytes, at 14 and 15: it does not fit whole.
                      NameCase{"TwoByteSequenceAtTheCut", "Quillmarsh-Cam\xc3\xa9ra", "Quillmarsh-Cam"},
                      // "€" is three bytes, at 13..15.
                      NameCase{"ThreeByteSequenceAtTheCut", "Quillmarsh-Ca\xe2\x82\xac", "Quillmarsh-Ca"},
                      NameCase{"SequenceEndingAtTheCut", "Quillmarsh-C\xc3\xa9xyz", "Quillmarsh-C\xc3\xa9x"},
                      NameCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qv
