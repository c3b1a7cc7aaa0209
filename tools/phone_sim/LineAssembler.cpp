/*
 * Collects bytes until a line feed completes a line, then queues it for next_line in arrival
 * order. After an overflow feed ignores all input, but lines already queued can still be taken.
 */
#include "tools/phone_sim/LineAssembler.h"

namespace qv::sim {

void LineAssembler::feed(std::string_view bytes) {
    if (_overflow) return;
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, nl);
        // Checked before appending, so _partial never exceeds _max; a carriage return counts
        // towards it.
        if (_partial.size() + piece.size() > _max) {
            _overflow = true;
            _partial.clear();
            return;
        }
        _partial.append(piece);
        if (nl == std::string_view::npos) return;
        if (!_partial.empty() && _partial.back() == '\r') _partial.pop_back();
        _lines.push_back(std::move(_partial));
        _partial.clear();
        bytes.remove_prefix(nl + 1);
    }
}

std::optional<std::string> LineAssembler::next_line() {
    if (_lines.empty()) return std::nullopt;
    std::string line = std::move(_lines.front());
    _lines.pop_front();
    return line;
}

}  // namespace qv::sim
