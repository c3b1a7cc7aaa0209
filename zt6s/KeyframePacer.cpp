/*
 * Sends requests through a caller-supplied function, limiting both how many are outstanding and
 * how many start per window. Asks and polls share one path: _book_locked records the send under
 * the lock, then _send calls the function with the lock released. The outcome comes back through
 * _done, which may start the next send at once if an ask was remembered meanwhile.
 */
#include "zt6s/KeyframePacer.h"

namespace qv {

std::shared_ptr<KeyframePacer> KeyframePacer::create(SendFn send, KeyframePacerOptions options) {
    return std::make_shared<KeyframePacer>(Key{}, std::move(send), options);
}

KeyframePacer::KeyframePacer(Key, SendFn send, KeyframePacerOptions options)
    : _send_fn(std::move(send)), _options(options) {}

bool KeyframePacer::_book_locked(Clock::time_point now) {
    if (_in_flight && now - _in_flight_since < _options.in_flight_limit) return false;
    while (!_sent_at.empty() && now - _sent_at.front() >= _options.window) _sent_at.pop_front();
    // With the defaults, sends at 0 and 400 ms refuse a third at 999 ms and admit it at 1000 ms,
    // when the first entry leaves the deque.
    if (static_cast<int>(_sent_at.size()) >= _options.max_per_window) return false;
    _sent_at.push_back(now);
    _in_flight = true;
    _in_flight_since = now;
    _wanted = false;
    ++_counters.sent;
    return true;
}

void KeyframePacer::ask() {
    {
        std::lock_guard lk(_m);
        ++_counters.asked;
        _wanted = true;
        if (!_book_locked(Clock::now())) return;
    }
    _send();
}

void KeyframePacer::poll() {
    {
        std::lock_guard lk(_m);
        if (!_wanted || !_book_locked(Clock::now())) return;
    }
    _send();
}

void KeyframePacer::_send() {
    std::uint64_t generation;
    {
        std::lock_guard lk(_m);
        generation = _generation;
    }
    // A weak pointer, so a callback kept by the sender does not keep the pacer alive; called after
    // the pacer's end, it does nothing.
    std::weak_ptr<KeyframePacer> weak = weak_from_this();
    bool handed_on = false;
    try {
        handed_on = _send_fn([weak, generation] {
            if (auto self = weak.lock()) self->_done(generation);
        });
    } catch (...) {
    }
    // A throw leaves handed_on false and counts as a refusal. The booked time stays in _sent_at,
    // so refused sends use up the window too and cannot be retried in a tight loop.
    if (handed_on) return;
    // Not handed on: ask again at the next chance.
    std::lock_guard lk(_m);
    if (_generation != generation) return;
    _in_flight = false;
    _wanted = true;
}

void KeyframePacer::_done(std::uint64_t generation) {
    {
        std::lock_guard lk(_m);
        if (_generation != generation) return;
        _in_flight = false;
        if (!_wanted || !_book_locked(Clock::now())) return;
    }
    _send();
}

void KeyframePacer::reset() {
    std::lock_guard lk(_m);
    // _sent_at is left alone: sends made before the reset still count towards the window.
    ++_generation;
    _in_flight = false;
    _wanted = false;
}

KeyframePacer::Counters KeyframePacer::counters() const {
    std::lock_guard lk(_m);
    return _counters;
}

}  // namespace qv
