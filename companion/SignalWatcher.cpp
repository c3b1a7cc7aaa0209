#include "companion/SignalWatcher.h"

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace qv {

namespace {

int g_pipe[2] = {-1, -1};
sem_t g_backstop;
std::atomic<bool> g_backstop_ready{false};  // lock-free: read in the handler

extern "C" void on_posix_signal(int sig) {
    const unsigned char b = static_cast<unsigned char>(sig);
    // write() and sem_post() are async-signal-safe; a full pipe just loses a repeat.
    [[maybe_unused]] auto n = ::write(g_pipe[1], &b, 1);
    if (g_backstop_ready) ::sem_post(&g_backstop);
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> on_signal, QObject* parent,
                             std::chrono::milliseconds backstop)
    : QObject(parent), _on_signal(std::move(on_signal)) {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (!g_backstop_ready && ::sem_init(&g_backstop, 0, 0) == 0) {
        g_backstop_ready = true;
        // Detached and asleep until a signal; it never keeps the process alive.
        std::thread([backstop] {
            while (::sem_wait(&g_backstop) != 0 && errno == EINTR) {
            }
            std::this_thread::sleep_for(backstop);
            std::fputs("shutdown took too long: ending now\n", stderr);
            std::fflush(stderr);
            // _Exit, not quick_exit: the promise is to end within 2 s, and the
            // audio library's end handler may wait longer than is left.
            std::_Exit(0);
        }).detach();
    }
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
