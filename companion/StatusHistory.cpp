/*
 * Keeps a bounded queue of status texts, newest at the back, and turns entries into text for
 * display.
 */
#include "companion/StatusHistory.h"

#include <cstdio>
#include <ctime>

namespace qv {

void StatusHistory::add(std::string text, std::string source, std::chrono::system_clock::time_point at) {
    _entries.push_back({at, std::move(source), std::move(text)});
    ++_total;
    while (_entries.size() > _capacity) _entries.pop_front();
}

std::string format_entry_time(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    // UI thread only, so the shared result of localtime is safe here.
    std::tm tm{};
    // Should the conversion fail, tm stays zeroed and the time reads 00:00:00.
    if (const std::tm* local = std::localtime(&t)) tm = *local;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    char buf[32];
    // The remainder takes the sign of the count, so a time before the epoch can give -250, which
    // becomes 750 to fit the three digits.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return buf;
}

std::string format_entry(const StatusEntry& e) {
    std::string out = format_entry_time(e.at);
    if (!e.source.empty()) out += "  [" + e.source + "]";
    return out + "  " + e.text;
}

}  // namespace qv
