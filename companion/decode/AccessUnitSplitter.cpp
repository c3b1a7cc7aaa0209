#include "companion/decode/AccessUnitSplitter.h"

#include "common/AnnexB.h"

namespace qv {

namespace {

struct Nal {
    std::size_t begin;   // first byte of its start code (zero_byte included)
    std::size_t header;  // the NAL header byte; == end when cut off
    std::size_t end;     // one past its last byte
};

// Positions of all NAL units, each from its start code on. The search for
// the next start code begins at the unit's header byte, so a zero there
// (a damaged unit) may begin the next one.
std::vector<Nal> find_nals(std::span<const std::uint8_t> s) {
    std::vector<Nal> nals;
    for (auto sc = next_start_code(s); sc; sc = next_start_code(s, sc->header())) {
        if (!nals.empty()) nals.back().end = sc->offset;
        nals.push_back(Nal{sc->offset, sc->header(), s.size()});
    }
    return nals;
}

enum class Role { OPENS_UNIT, SLICE_MAY_OPEN, STAYS };

Role role_of(std::span<const std::uint8_t> s, const Nal& nal, bool* first_mb_zero) {
    *first_mb_zero = false;
    if (nal.header >= nal.end) return Role::STAYS;
    const int type = s[nal.header] & 0x1f;
    switch (type) {
        case 6:
        case 7:
        case 8:
        case 9:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
            return Role::OPENS_UNIT;
        case 1:
        case 2:
        case 5:
            // first_mb_in_slice is ue(v): the value 0 is the single bit 1.
            // The byte after the header can never be an emulation-prevention
            // byte, since the header itself is not zero.
            if (nal.header + 1 < nal.end) *first_mb_zero = (s[nal.header + 1] & 0x80) != 0;
            return Role::SLICE_MAY_OPEN;
        default:
            return Role::STAYS;
    }
}

}  // namespace

std::vector<std::span<const std::uint8_t>> split_access_units(std::span<const std::uint8_t> stream) {
    std::vector<std::span<const std::uint8_t>> units;
    const std::vector<Nal> nals = find_nals(stream);
    if (nals.empty()) return units;

    std::size_t unit_begin = nals.front().begin;
    bool unit_has_slice = false;
    for (const Nal& nal : nals) {
        bool first_mb_zero = false;
        const Role role = role_of(stream, nal, &first_mb_zero);
        // After a parameter set or SEI has opened a unit, unit_has_slice is
        // false, so the first slice of that picture stays with it.
        const bool open_new =
            unit_has_slice && (role == Role::OPENS_UNIT || (role == Role::SLICE_MAY_OPEN && first_mb_zero));
        if (open_new) {
            units.push_back(stream.subspan(unit_begin, nal.begin - unit_begin));
            unit_begin = nal.begin;
            unit_has_slice = false;
        }
        if (role == Role::SLICE_MAY_OPEN) unit_has_slice = true;
    }
    units.push_back(stream.subspan(unit_begin, stream.size() - unit_begin));
    return units;
}

}  // namespace qv
