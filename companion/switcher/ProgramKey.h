#pragma once
// The Program source's key. The UI thread writes it; every decode thread
// reads it once per access unit, so reads and writes are whole, never
// torn. An empty key means nothing is on Program.
#include <mutex>
#include <string>

namespace qv {

class ProgramKey {
public:
    void set(std::string key) {
        std::lock_guard lk(_m);
        _key = std::move(key);
    }
    std::string get() const {
        std::lock_guard lk(_m);
        return _key;
    }
    bool is(const std::string& key) const {
        std::lock_guard lk(_m);
        return !_key.empty() && _key == key;
    }
    bool empty() const {
        std::lock_guard lk(_m);
        return _key.empty();
    }

private:
    mutable std::mutex _m;
    std::string _key;
};

}  // namespace qv
