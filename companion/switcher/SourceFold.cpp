#include "companion/switcher/SourceFold.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace qv {

namespace {

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool connected(const SourceRegistry& registry, const std::string& key) {
    const PhoneSourcePtr s = registry.find(key);
    return s && s->connected;
}

}  // namespace

std::string fold_group_name(const DiscoveredPhone& phone) {
    std::string g = trim(phone.name);
    if (!g.empty()) return g;
    g = trim(phone.key());
    return g.empty() ? phone.key() : g;
}

SourceFold fold_sources(const SourceRegistry& registry, const std::vector<DiscoveredPhone>& phones) {
    // 1. One phone per group name, groups in the order they first appear.
    std::vector<std::string> group_order;
    std::map<std::string, DiscoveredPhone> choice;
    for (const DiscoveredPhone& p : phones) {
        const std::string g = fold_group_name(p);
        auto it = choice.find(g);
        if (it == choice.end()) {
            group_order.push_back(g);
            choice.emplace(g, p);
            continue;
        }
        const DiscoveredPhone& cur = it->second;
        const bool new_connected = connected(registry, p.key());
        const bool cur_connected = connected(registry, cur.key());
        if (new_connected && !cur_connected) {
            it->second = p;
        } else if (cur_connected) {
            // stays
        } else if (p.port == 8787 && cur.port != 8787) {
            it->second = p;
        }
    }

    // The keys the groups' chosen phones claim: a connected source kept by
    // its name must not hold one of them for another group.
    std::map<std::string, std::string> claimed;  // key -> group
    for (const std::string& g : group_order) claimed.emplace(choice.at(g).key(), g);

    // 2. The new registry, group by group.
    SourceFold fold;
    std::set<std::string> placed;
    const std::vector<std::string> keys = registry.keys();
    for (const std::string& g : group_order) {
        const DiscoveredPhone& phone = choice.at(g);
        std::string kept;
        for (const std::string& k : keys) {
            const PhoneSourcePtr s = registry.find(k);
            if (!s->connected || s->name != g || placed.count(k)) continue;
            auto c = claimed.find(k);
            if (c != claimed.end() && c->second != g) continue;
            kept = k;
            break;
        }
        if (!kept.empty()) {
            fold.groups.push_back({FoldEntry::kept_by_name, kept, phone});
            placed.insert(kept);
            continue;
        }
        const std::string key = phone.key();
        if (placed.count(key)) continue;  // a snapshot that names one key twice: the first stands
        fold.groups.push_back({registry.contains(key) ? FoldEntry::follows : FoldEntry::created, key, phone});
        placed.insert(key);
    }

    // 3. Connected manual sources stay.
    for (const std::string& k : keys) {
        const PhoneSourcePtr s = registry.find(k);
        if (!placed.count(k) && s->name.starts_with("Manual") && s->connected) {
            fold.kept_manual.push_back(k);
            placed.insert(k);
        }
    }
    // 4. The rest goes.
    for (const std::string& k : keys)
        if (!placed.count(k)) fold.dropped.push_back(k);
    return fold;
}

}  // namespace qv
