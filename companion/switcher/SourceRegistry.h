#pragma once
// The source registry: an insertion-ordered map from source key to source.
// Registry order drives "Connect all", the Program hotkeys and shutdown;
// the tiles sort by name instead. UI thread only.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "companion/switcher/PhoneSource.h"

namespace qv {

class SourceRegistry {
public:
    PhoneSourcePtr find(const std::string& key) const {
        auto it = _by_key.find(key);
        return it == _by_key.end() ? nullptr : it->second;
    }
    bool contains(const std::string& key) const { return _by_key.count(key) != 0; }

    // Appends at the end; an existing key keeps its place and its record.
    PhoneSourcePtr append(PhoneSourcePtr s) {
        auto [it, added] = _by_key.emplace(s->key, s);
        if (added) _order.push_back(s->key);
        return it->second;
    }
    void erase(const std::string& key) {
        if (_by_key.erase(key)) _order.erase(std::find(_order.begin(), _order.end(), key));
    }
    // Replaces the whole registry, in the order given.
    void replace(const std::vector<PhoneSourcePtr>& in_order) {
        _by_key.clear();
        _order.clear();
        for (auto& s : in_order) append(s);
    }

    // A copy: callers may change the registry while they walk it.
    std::vector<std::string> keys() const { return _order; }
    std::size_t size() const { return _order.size(); }
    bool empty() const { return _order.empty(); }

private:
    std::unordered_map<std::string, PhoneSourcePtr> _by_key;
    std::vector<std::string> _order;
};

}  // namespace qv
