#pragma once
// A source's keyframe requests, paced. The decode thread asks after every
// resync (a damaged unit, a backlog, a first picture that does not come)
// and the UI thread at every cut; a phone that damages every unit would
// otherwise be asked once per unit. The pacer lets at most one request be
// in flight (sent and not yet answered or failed) and at most
// `max_per_window` be sent within any `window`. An ask that finds no room
// is remembered (one remembered ask stands for any number of them) and
// sent as soon as there is room: when the request in flight comes back, or
// at the next ask or poll once the window has moved on. A request that has
// not come back after `in_flight_limit` (its callback lost with a cancelled
// queue) no longer counts as in flight.
//
// Threads: ask, poll, reset and counters from any thread (the decode
// thread polls once per pass); `send` is called on the thread that asked
// or polled, or on the one that reported the outcome, never under the
// pacer's lock, and its `done` may be called from any thread.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qv {

struct KeyframePacerOptions {
    int max_per_window = 2;
    std::chrono::milliseconds window{1000};
    std::chrono::milliseconds in_flight_limit{15000};
};

class KeyframePacer : public std::enable_shared_from_this<KeyframePacer> {
    struct Key {
        explicit Key() = default;
    };

public:
    using Clock = std::chrono::steady_clock;
    // Hands one request on; calls `done` once its outcome is in. Returns
    // false when the request could not be handed on (it is then asked for
    // again later).
    using SendFn = std::function<bool(std::function<void()> done)>;

    struct Counters {
        std::uint64_t asked = 0;  // asks, remembered or sent
        std::uint64_t sent = 0;   // requests handed on
    };

    static std::shared_ptr<KeyframePacer> create(SendFn send, KeyframePacerOptions options = {});
    KeyframePacer(Key, SendFn send, KeyframePacerOptions options);

    void ask();
    // Sends a remembered ask once there is room; cheap otherwise.
    void poll();
    // Forgets the request in flight and any remembered ask (a source's new
    // connection starts with a clean slate).
    void reset();
    Counters counters() const;

private:
    // With _m held: whether a request may go now; if so, books it.
    bool _book_locked(Clock::time_point now);
    void _send();
    void _done(std::uint64_t generation);

    const SendFn _send_fn;
    const KeyframePacerOptions _options;
    mutable std::mutex _m;                   // guards everything below
    std::deque<Clock::time_point> _sent_at;  // sends within the last window, oldest first
    bool _in_flight = false;
    Clock::time_point _in_flight_since;
    bool _wanted = false;           // an ask is remembered
    std::uint64_t _generation = 0;  // raised by reset, so a late outcome is ignored
    Counters _counters;
};

}  // namespace qv
