#pragma once
// What the studio section does: lists the Program phone's overlay banks,
// applies the chosen one, and saves a new text bank made on the PC. Works
// on the StudioModel and reaches the phone only through ProgramControl, so
// it needs no toolkit and never waits on the network.
// UI thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "companion/sidebar/StudioModel.h"
#include "companion/switcher/ProgramControl.h"

namespace qv {

// 16 random bytes for a version-4 UUID.
using UuidBytes = std::array<std::uint8_t, 16>;
using UuidSource = std::function<UuidBytes()>;

// The operating system's random source (never a seeded generator: two
// saves must never draw the same ids).
UuidBytes system_random_uuid_bytes();
// The 36-character text of a version-4 UUID made from `bytes` (version and
// variant bits set), lower-case hexadecimal in groups of 8-4-4-4-12.
std::string uuid4_text(UuidBytes bytes);

// "{kind}: {name}" of one listed bank; the "id" stands in for a missing
// "name", and a missing member (or null) is written as nothing.
std::string bank_label(const nlohmann::json& entry);

// The text bank record the phone stores, members in their fixed order.
nlohmann::ordered_json text_bank_record(const std::string& bank_id, const std::string& source_id,
                                        const std::string& name, const std::string& title,
                                        const std::string& subtitle);

class StudioBanks {
public:
    StudioBanks(StudioModel& model, ProgramControl& program,
                UuidSource uuid_source = system_random_uuid_bytes);

    void refresh_banks();
    void apply_bank();
    void clear() { _program.cmd("studio_clear"); }

    // Saves a text bank with the dialog's fields (trimmed; an empty name is
    // "Lower third"). `done` runs on the UI thread once the save has ended,
    // whatever came of it (the dialog closes then); it is not called when
    // nothing could be sent because nothing is on Program, which the status
    // line then says.
    void save_text_bank(const std::string& name, const std::string& title, const std::string& subtitle,
                        bool cue, std::function<void()> done);

private:
    void _on_saved(const ControlResult& r, const std::string& name, const std::string& bank_id, bool cue);

    StudioModel& _m;
    ProgramControl& _program;
    UuidSource _uuid_source;
};

}  // namespace qv
