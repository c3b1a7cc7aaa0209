#pragma once
// A source's control requests, carried out one at a time on a thread of
// their own, so that no caller ever waits on the phone: the UI thread pushes
// an operator's command, the state poll or a slider value, the decode thread
// a keyframe request, and each push returns at once; the outcome comes back
// through the request's callback (which the app turns into a posted UI step).
// The control client's own rules (what counts as connected, its time-outs,
// the late-reply discard) apply unchanged; only the waiting moves here.
//
// Threads: request, run, cancel_pending, pending, counters and client are
// called from any thread and never wait on the network, only briefly on
// this object's lock, which is never held while a request, a job or a
// callback runs. Requests, jobs and callbacks run on the worker thread, one
// at a time, in queue order; a callback may push again.
// The worker thread: at most one per worker, started by a push that finds
// none, ending by itself once the queue is empty, so an idle source holds no
// thread. It is detached (it never keeps the process alive) and holds the
// worker while it runs, so the last outside reference may be dropped at any
// time; work already queued still runs then (cancel_pending and closing the
// client end it early).
//
// Queue: at most `max_pending` items wait (the one in flight not counted).
// The rules for a push of name N:
//   command  queued at the end; never merged, never dropped.
//   latest   a pending `latest` request named N is replaced in place: it
//            keeps its position, takes this push's args and callback, and
//            the callback it had is never called ("merged"). Otherwise
//            queued. A request in flight is not affected.
//   refresh  "skipped" while any request named N is pending or in flight,
//            so the poll of a phone that has not answered the last one is
//            never stacked behind it; otherwise queued. A request stops
//            being in flight when its reply (or failure) is in, before its
//            callback runs, so a reply handler may queue the next poll.
//   run      a job is queued like a command.
// A push that would add an item beyond the bound queues nothing and returns
// `full`: the caller reports it, so an operator's command is refused
// visibly, never silently lost. Merging and skipping add nothing, so they
// still work at the bound. cancel_pending drops every pending item without
// calling its callback. counters() counts each of these.
// Exceptions thrown by a job or a callback are caught on the worker thread
// (and counted); one thrown by a request reaches its callback as a failed
// result. None ends the thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zt6s/ControlClient.h"

namespace qv {

enum class RequestKind {
    command,  // an operator's command: always queued, sent in order, never merged or dropped
    latest,   // only the newest value matters (a slider drag, a keyframe request)
    refresh,  // a state refresh (the periodic "state" poll)
};

enum class QueueOutcome {
    queued,   // added at the end of the queue
    merged,   // replaced a pending `latest` request of the same name
    skipped,  // a `refresh` whose name is pending or in flight: nothing queued
    full,     // the queue is at its bound: nothing queued, the callback will never be called
};

class ControlWorker : public std::enable_shared_from_this<ControlWorker> {
    struct Key {
        explicit Key() = default;
    };

public:
    // Called on the worker thread with the request's result.
    using ReplyFn = std::function<void(const ControlResult&)>;

    struct Counters {
        std::uint64_t merged = 0;      // `latest` pushes that replaced a pending request
        std::uint64_t skipped = 0;     // `refresh` pushes not queued
        std::uint64_t refused = 0;     // pushes answered `full`
        std::uint64_t cancelled = 0;   // pending items dropped by cancel_pending
        std::uint64_t exceptions = 0;  // caught from jobs, requests and callbacks
    };

    // `client` must not be empty; the worker shares it with whoever else
    // reads its state or closes it.
    static std::shared_ptr<ControlWorker> create(std::shared_ptr<ControlClient> client,
                                                 std::string thread_name = "ZT6C-worker",
                                                 std::size_t max_pending = 256);
    ControlWorker(Key, std::shared_ptr<ControlClient> client, std::string thread_name,
                  std::size_t max_pending);
    ControlWorker(const ControlWorker&) = delete;
    ControlWorker& operator=(const ControlWorker&) = delete;

    // Queues ControlClient::cmd(name, args) by the rules of `kind`. Any
    // thread; returns at once.
    QueueOutcome request(std::string name, nlohmann::ordered_json args, RequestKind kind,
                         ReplyFn on_reply = {});
    // Queues any job (the stream-port test, the control connect) to run on
    // the worker thread in queue order with the requests; counts as a
    // command for ordering and bounds. Any thread; returns at once.
    QueueOutcome run(std::function<void()> job);
    // Drops every pending job and request (their callbacks are never
    // called); the one in flight finishes. Any thread.
    void cancel_pending();

    // Items waiting, the one in flight not counted.
    std::size_t pending() const;
    Counters counters() const;
    const std::shared_ptr<ControlClient>& client() const { return _client; }

private:
    struct Item {
        std::string name;  // the request's command; empty for a job
        nlohmann::ordered_json args;
        ReplyFn on_reply;
        std::function<void()> job;  // set for a job
        RequestKind kind = RequestKind::command;
    };

    // With _m held: adds `item` at the end unless the queue is full,
    // starting the thread when none runs. An item not queued is moved to
    // `refused`, so that the caller destroys it (and what its callback
    // holds) after letting go of the lock.
    QueueOutcome _enqueue_locked(Item&& item, std::optional<Item>& refused);
    void _drain();  // the worker thread's loop
    void _carry_out(Item& item);

    const std::shared_ptr<ControlClient> _client;
    const std::string _thread_name;
    const std::size_t _max_pending;

    mutable std::mutex _m;                  // guards everything below
    std::deque<Item> _queue;                // at most _max_pending items
    bool _running = false;                  // a worker thread is draining the queue
    std::optional<std::string> _in_flight;  // name of the request whose reply is awaited
    Counters _counters;
};

}  // namespace qv
