#pragma once
// Folding a discovery snapshot into the source registry, as a plan that
// the switcher then carries out. Pure function: it reads the registry and
// changes nothing (UI thread, as the registry is the UI thread's).
//
// After a fold there is one source per phone name (the group name: the
// name trimmed, or the trimmed key when the name is blank). Per group the
// chosen phone is the first in the snapshot, unless another one's source
// is connected while the choice's is not, or (neither connected) another
// one is on port 8787 and the choice is not. A connected source whose name
// is the group name stays under its own key, wherever the phone is now
// seen, unless its key is the chosen phone of another group: the phone at
// that address now goes by the other name, and its source follows it
// there (a key never appears twice). Otherwise the group's source is the
// registry's source of the chosen key, renamed after the phone, or a new
// one. Connected manual sources that discovery does not report stay;
// every other source is dropped.
#include <string>
#include <vector>

#include "companion/switcher/SourceRegistry.h"
#include "discovery/DiscoveredPhone.h"

namespace qv {

struct FoldEntry {
    enum Kind {
        kept_by_name,  // a connected source of the group's name, under its own key, untouched
        follows,       // the registry's source of the phone's key, given the phone's name, host and port
        created,       // a new source for the phone
    };
    Kind kind = created;
    std::string key;        // the source's key in the new registry
    DiscoveredPhone phone;  // the group's chosen phone
    bool operator==(const FoldEntry&) const = default;
};

struct SourceFold {
    std::vector<FoldEntry> groups;         // in the order the groups first appear in the snapshot
    std::vector<std::string> kept_manual;  // connected manual sources discovery does not report
    std::vector<std::string> dropped;      // every other key of the registry, in registry order
    bool operator==(const SourceFold&) const = default;
};

// Group name of a phone.
std::string fold_group_name(const DiscoveredPhone& phone);

SourceFold fold_sources(const SourceRegistry& registry, const std::vector<DiscoveredPhone>& phones);

}  // namespace qv
