#pragma once
// Hands callables to the UI thread from any thread.
//
// Background components get a shared_ptr to the poster, so it outlives the
// window. post() queues the callable on the UI thread's event loop in
// posting order; once close() has run (on the UI thread, just before the
// window is destroyed) every post is dropped, and steps that were queued
// but had not run yet are discarded when their turn comes. A post racing
// with close() is safe: both take the same lock.
//
// Threads: post() from any thread; close() on the UI thread only.
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace qv {

class UiPoster : public std::enable_shared_from_this<UiPoster> {
public:
    // `context` lives on the UI thread; posted steps run in its thread. The
    // owner calls close() before it deletes the context.
    static std::shared_ptr<UiPoster> create(QObject* context);

    // Returns false when the step was dropped.
    bool post(std::function<void()> fn);
    // The same, but dropped once closing has begun as well.
    bool post_unless_closing(std::function<void()> fn);
    void begin_closing();
    void close();
    bool is_open() const;

private:
    explicit UiPoster(QObject* context) : _context(context) {}

    mutable std::mutex _m;
    QObject* _context;  // never touched after close()
    bool _open = true;
    bool _closing = false;
};

}  // namespace qv
