#pragma once
// Turns SIGINT and SIGTERM into a call on the UI thread, so that Ctrl+C in
// a terminal (or a service manager's stop) runs the same shutdown as
// closing the window. The handler only writes a byte to a pipe; a socket
// notifier on the UI thread reads it.
//
// Backstop: the first signal also wakes a thread of its own (the handler
// posts a semaphore), which ends the process with status 0 once
// `backstop` has passed, should the orderly shutdown not have ended it by
// then; so a signal ends the app within that time whatever a phone or a
// library is doing.
// Construct and destroy on the UI thread; one instance per process.
#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <functional>
#include <memory>

namespace qv {

class SignalWatcher : public QObject {
public:
    static constexpr std::chrono::milliseconds DEFAULT_BACKSTOP{1500};

    explicit SignalWatcher(std::function<void(int)> on_signal, QObject* parent = nullptr,
                           std::chrono::milliseconds backstop = DEFAULT_BACKSTOP);
    ~SignalWatcher() override;

private:
    std::function<void(int)> _on_signal;
    std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace qv
