/*
 * Checks that the status history keeps a bounded run of the newest texts and that format_entry
 * writes an entry out in full.
 */
#include <gtest/gtest.h>

#include "companion/StatusHistory.h"

namespace qv {
namespace {

// Of 620 texts numbered from 0, those from 120 to 619 remain, which is 500; total() goes on
// counting the dropped ones.
TEST(StatusHistory, KeepsTheNewestTextsWithTimeAndSource) {
    StatusHistory h;
    const auto t0 = std::chrono::system_clock::now();
    for (int i = 0; i < 620; ++i) {
        h.add("text " + std::to_string(i), i % 2 ? "Phone A" : "", t0 + std::chrono::milliseconds(i));
    }
    ASSERT_EQ(h.size(), StatusHistory::CAPACITY);
    EXPECT_EQ(h.total(), 620u);
    // The oldest went first; the order stays the order of arrival.
    EXPECT_EQ(h.entries().front().text, "text 120");
    EXPECT_EQ(h.entries().back().text, "text 619");
    EXPECT_EQ(h.entries().back().source, "Phone A");
    EXPECT_EQ(h.entries().back().at, t0 + std::chrono::milliseconds(619));
}

TEST(StatusHistory, AnEntryReadsAsTimeSourceAndTheWholeText) {
    const std::string long_text(300, 'x');
    const StatusEntry with_source{std::chrono::system_clock::now(), "Phone A", long_text};
    const std::string line = format_entry(with_source);
    // "HH:MM:SS.mmm  [Phone A]  xxx…", nothing cut off.
    ASSERT_GE(line.size(), 12u);
    EXPECT_EQ(line[2], ':');
    EXPECT_EQ(line[5], ':');
    EXPECT_EQ(line[8], '.');
    EXPECT_NE(line.find("  [Phone A]  " + long_text), std::string::npos);
    const StatusEntry app_text{std::chrono::system_clock::now(), "", "Listening for phones…"};
    // Skips the twelve characters of the time. An empty source leaves out the brackets too, so two
    // spaces and the text remain.
    EXPECT_EQ(format_entry(app_text).substr(12), "  Listening for phones…");
}

}  // namespace
}  // namespace qv
