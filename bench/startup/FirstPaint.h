#pragma once
// Prints "painted SECONDS" (CLOCK_MONOTONIC, the clock every process of
// the machine shares) to standard output at the watched widget's first
// paint, then calls `done` once. UI thread.
#include <QEvent>
#include <QObject>
#include <cstdio>
#include <ctime>
#include <functional>

namespace qv::bench {

class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<void()> done) : _done(std::move(done)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_seen) {
            _seen = true;
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            std::printf("painted %.6f\n", static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9);
            std::fflush(stdout);
            QMetaObject::invokeMethod(this, _done, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _done;
    bool _seen = false;
};

}  // namespace qv::bench
