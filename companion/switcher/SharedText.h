#pragma once
// A text that several threads replace whole and read whole, never torn.
// Any thread.
#include <mutex>
#include <string>

namespace qv {

class SharedText {
public:
    explicit SharedText(std::string initial = {}) : _text(std::move(initial)) {}
    void set(std::string t) {
        std::lock_guard lk(_m);
        _text = std::move(t);
    }
    std::string get() const {
        std::lock_guard lk(_m);
        return _text;
    }
    bool operator==(const std::string& other) const {
        std::lock_guard lk(_m);
        return _text == other;
    }

private:
    mutable std::mutex _m;
    std::string _text;
};

}  // namespace qv
