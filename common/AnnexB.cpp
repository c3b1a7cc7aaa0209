#include "common/AnnexB.h"

#include <cstring>

namespace qv {

std::optional<StartCode> next_start_code(std::span<const std::uint8_t> bytes, std::size_t from) {
    const std::size_t n = bytes.size();
    if (from >= n || n - from < 3) return std::nullopt;
    const std::uint8_t* const d = bytes.data();
    const std::uint8_t* const end = d + n;
    // Every start code ends in 01: look only at the 01 bytes that have two
    // bytes at or after `from` in front of them.
    const std::uint8_t* p = d + from + 2;
    while (p < end) {
        p = static_cast<const std::uint8_t*>(std::memchr(p, 1, static_cast<std::size_t>(end - p)));
        if (p == nullptr) return std::nullopt;
        if (p[-1] == 0 && p[-2] == 0) {
            const std::size_t j = static_cast<std::size_t>(p - d) - 2;  // 00 00 01 at j
            if (j > from && d[j - 1] == 0) return StartCode{j - 1, 4};
            return StartCode{j, 3};
        }
        ++p;
    }
    return std::nullopt;
}

}  // namespace qv
