#pragma once
// Cuts a byte stream into lines at each line feed, for the control server.
// A line longer than the bound is not kept: the assembler reports the
// overflow once and the connection is expected to end. Used by one
// connection thread; not shared.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace qv::sim {

class LineAssembler {
public:
    explicit LineAssembler(std::size_t max_line_bytes = 1 << 20) : _max(max_line_bytes) {}

    // Appends received bytes; complete lines become available to next_line.
    void feed(std::string_view bytes);
    // The oldest complete line without its line feed and with one trailing
    // carriage return removed, or empty when none is complete yet.
    std::optional<std::string> next_line();
    // A line grew past the bound before its line feed arrived.
    bool overflowed() const { return _overflow; }
    // Bytes of the line still incomplete.
    std::size_t pending_bytes() const { return _partial.size(); }

private:
    std::size_t _max;
    std::string _partial;
    std::deque<std::string> _lines;
    bool _overflow = false;
};

}  // namespace qv::sim
