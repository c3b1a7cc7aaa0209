#pragma once
// Every text the status line showed, with when it was shown and whose it
// was (a source's name, or empty for the app's own texts): the newest
// CAPACITY of them, in memory only (nothing is written to a file). The
// window's history pop-up lists them.
// UI thread only.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace qv {

struct StatusEntry {
    std::chrono::system_clock::time_point at;
    std::string source;
    std::string text;
};

class StatusHistory {
public:
    static constexpr std::size_t CAPACITY = 500;

    explicit StatusHistory(std::size_t capacity = CAPACITY) : _capacity(capacity == 0 ? 1 : capacity) {}

    // The oldest entry goes once the history is full.
    void add(std::string text, std::string source = {},
             std::chrono::system_clock::time_point at = std::chrono::system_clock::now());
    const std::deque<StatusEntry>& entries() const { return _entries; }
    std::size_t size() const { return _entries.size(); }
    // Counts every text ever added, the ones dropped since included.
    std::size_t total() const { return _total; }

private:
    std::size_t _capacity;
    std::deque<StatusEntry> _entries;
    std::size_t _total = 0;
};

// "HH:MM:SS.mmm" in local time.
std::string format_entry_time(std::chrono::system_clock::time_point at);
// One line of the pop-up: "12:01:02.345  Phone A  Stream disconnect: …".
std::string format_entry(const StatusEntry& e);

}  // namespace qv
