#include "companion/SignalWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace qv {

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void on_posix_signal(int sig) {
    const unsigned char b = static_cast<unsigned char>(sig);
    // write() is async-signal-safe; a full pipe just loses a repeat.
    [[maybe_unused]] auto n = ::write(g_pipe[1], &b, 1);
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), _on_signal(std::move(on_signal)) {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    _notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char b = 0;
        while (::read(g_pipe[0], &b, 1) == 1) {
            if (_on_signal) _on_signal(b);
        }
    });
    struct sigaction sa {};
    sa.sa_handler = on_posix_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

SignalWatcher::~SignalWatcher() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    _notifier.reset();
    if (g_pipe[0] >= 0) ::close(g_pipe[0]);
    if (g_pipe[1] >= 0) ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace qv
