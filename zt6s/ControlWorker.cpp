/*
 * Keeps a bounded queue of control requests and jobs and carries them out on one background thread
 * that lives only while there is work. A push, under the lock, is skipped, merged into a pending
 * item, appended or refused, and an append starts the thread when none runs. The thread takes
 * items from the front and carries each out with the lock released, so pushes go on meanwhile. One
 * lock guards the queue, the running flag, the name in flight and the counters.
 */
#include "zt6s/ControlWorker.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/Thread.h"

namespace qv {

std::shared_ptr<ControlWorker> ControlWorker::create(std::shared_ptr<ControlClient> client,
                                                     std::string thread_name, std::size_t max_pending) {
    // shared_from_this in _enqueue_locked needs a shared_ptr owner; the private Key keeps other
    // code from constructing a worker without one.
    return std::make_shared<ControlWorker>(Key{}, std::move(client), std::move(thread_name), max_pending);
}

ControlWorker::ControlWorker(Key, std::shared_ptr<ControlClient> client, std::string thread_name,
                             std::size_t max_pending)
    : _client(std::move(client)), _thread_name(std::move(thread_name)), _max_pending(max_pending) {}

QueueOutcome ControlWorker::request(std::string name, nlohmann::ordered_json args, RequestKind kind,
                                    ReplyFn on_reply) {
    // Declared before the lock: whatever these end up holding (a replaced
    // callback, a refused item) is destroyed after the lock is let go.
    ReplyFn replaced;
    std::optional<Item> refused;
    std::lock_guard lk(_m);
    if (kind == RequestKind::refresh) {
        const bool pending_too = std::any_of(_queue.begin(), _queue.end(),
                                             [&](const Item& it) { return !it.job && it.name == name; });
        if (pending_too || _in_flight == name) {
            ++_counters.skipped;
            return QueueOutcome::skipped;
        }
    } else if (kind == RequestKind::latest) {
        // Merging leaves at most one pending latest request per name, so the first match is the
        // only one. With zoom 2 and then a command waiting, a push of zoom 3 goes out before that
        // command.
        for (Item& it : _queue) {
            if (it.job || it.kind != RequestKind::latest || it.name != name) continue;
            it.args = std::move(args);
            replaced = std::move(it.on_reply);
            it.on_reply = std::move(on_reply);
            ++_counters.merged;
            return QueueOutcome::merged;
        }
    }
    return _enqueue_locked(Item{std::move(name), std::move(args), std::move(on_reply), {}, kind}, refused);
}

QueueOutcome ControlWorker::run(std::function<void()> job) {
    if (!job) job = [] {};  // an empty job still takes its turn, so the outcome stays true
    std::optional<Item> refused;
    std::lock_guard lk(_m);
    return _enqueue_locked(Item{{}, {}, {}, std::move(job), RequestKind::command}, refused);
}

QueueOutcome ControlWorker::_enqueue_locked(Item&& item, std::optional<Item>& refused) {
    if (_queue.size() >= _max_pending) {
        ++_counters.refused;
        refused = std::move(item);
        return QueueOutcome::full;
    }
    // Pushed before the thread starts: a new thread blocks on the lock until the caller releases
    // it, then finds the item.
    _queue.push_back(std::move(item));
    if (!_running) {
        try {
            start_background_thread(_thread_name, [self = shared_from_this()] { self->_drain(); });
            _running = true;
        } catch (const std::system_error&) {
            // No thread to be had: refuse rather than leave the item waiting for one.
            refused = std::move(_queue.back());
            _queue.pop_back();
            ++_counters.refused;
            return QueueOutcome::full;
        }
    }
    return QueueOutcome::queued;
}

void ControlWorker::cancel_pending() {
    std::deque<Item> dropped;  // destroyed after the lock is let go
    std::lock_guard lk(_m);
    _counters.cancelled += _queue.size();
    dropped.swap(_queue);
}

std::size_t ControlWorker::pending() const {
    std::lock_guard lk(_m);
    return _queue.size();
}

ControlWorker::Counters ControlWorker::counters() const {
    std::lock_guard lk(_m);
    return _counters;
}

void ControlWorker::_drain() {
    for (;;) {
        // Declared outside the locked block so that the item, with whatever its callback captured,
        // is destroyed without the lock.
        Item item;
        {
            std::lock_guard lk(_m);
            if (_queue.empty()) {
                // Cleared under the same lock that saw the queue empty; otherwise a push in
                // between would count on this thread and its item would be left waiting.
                _running = false;  // the next push starts a new thread
                return;
            }
            item = std::move(_queue.front());
            _queue.pop_front();
            if (!item.job) _in_flight = item.name;
        }
        _carry_out(item);
    }
}

void ControlWorker::_carry_out(Item& item) {
    if (item.job) {
        try {
            item.job();
        } catch (...) {
            std::lock_guard lk(_m);
            ++_counters.exceptions;
        }
        return;
    }
    ControlResult result;
    bool threw = false;
    try {
        result = _client->cmd(item.name, item.args);
    } catch (const std::exception& e) {
        result = {false, e.what(), {}};
        threw = true;
    } catch (...) {
        result = {false, "control request failed", {}};
        threw = true;
    }
    {
        std::lock_guard lk(_m);
        // Done after a throw as well: a name left here would make later refreshes of it answer
        // skipped with nothing awaited.
        _in_flight.reset();
        if (threw) ++_counters.exceptions;
    }
    if (!item.on_reply) return;
    try {
        item.on_reply(result);
    } catch (...) {
        // A request that threw and whose callback throws too counts twice.
        std::lock_guard lk(_m);
        ++_counters.exceptions;
    }
}

}  // namespace qv
