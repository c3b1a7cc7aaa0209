#pragma once
// An observable UI value: widgets subscribe and follow every set().
// Setting it from code updates the widgets without running the widgets'
// own handlers (bindings block the widget's signals while they update it),
// so loading state into the window never sends commands back.
// Threads: UI thread only.
#include <functional>
#include <utility>
#include <vector>

namespace qv {

template <class T>
class Observable {
public:
    using Listener = std::function<void(const T&)>;

    explicit Observable(T initial = T{}) : _value(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return _value; }

    void set(T v) {
        _value = std::move(v);
        // Copy: a listener may subscribe another listener while we notify.
        auto listeners = _listeners;
        for (auto& l : listeners) l(_value);
    }

    // The listener is called now with the current value and on every set.
    void subscribe(Listener l) {
        l(_value);
        _listeners.push_back(std::move(l));
    }

private:
    T _value;
    std::vector<Listener> _listeners;
};

}  // namespace qv
