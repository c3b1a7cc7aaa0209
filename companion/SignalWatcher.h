#pragma once
// Turns SIGINT and SIGTERM into a call on the UI thread, so that Ctrl+C in
// a terminal (or a service manager's stop) runs the same shutdown as
// closing the window. The handler only writes a byte to a pipe; a socket
// notifier on the UI thread reads it.
// Construct and destroy on the UI thread; one instance per process.
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace qv {

class SignalWatcher : public QObject {
public:
    explicit SignalWatcher(std::function<void(int)> on_signal, QObject* parent = nullptr);
    ~SignalWatcher() override;

private:
    std::function<void(int)> _on_signal;
    std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace qv
