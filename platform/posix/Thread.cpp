#include "platform/Thread.h"

#include <pthread.h>
#include <sys/resource.h>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

namespace qv {

namespace {

// Linux's limit without the terminating zero; pthread_setname_np refuses
// a longer name outright rather than cutting it.
constexpr std::size_t LINUX_THREAD_NAME_MAX = 15;

// How far a bulk thread is lowered: CFS then weighs a thread of the
// default level about 2.4 times as much as a bulk one, so a feed sharing a
// core with two busy decoders may have over half of it, and bulk work
// still gets all the feeds leave.
constexpr int BULK_NICE_STEPS = 4;
constexpr int LOWEST_NICE = 19;

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void set_current_thread_name(std::string_view name) {
    std::size_t size = name.size();
    if (size > LINUX_THREAD_NAME_MAX) {
        size = LINUX_THREAD_NAME_MAX;
        // Cut before the sequence that does not fit whole.
        while (size > 0 && is_utf8_continuation(name[size])) --size;
    }
    const std::string cut(name.substr(0, size));
    pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
    char buffer[LINUX_THREAD_NAME_MAX + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

void set_current_thread_priority(ThreadPriority priority) {
#if defined(__linux__)
    if (priority != ThreadPriority::bulk) return;
    // On Linux a nice level belongs to each thread, named by its own id.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno != 0) return;
    ::setpriority(PRIO_PROCESS, tid, std::min(now + BULK_NICE_STEPS, LOWEST_NICE));
#else
    (void)priority;  // elsewhere a nice level is the whole process's
#endif
}

namespace {
std::atomic<int> running_background_threads{0};
}  // namespace

void start_background_thread(std::string name, std::function<void()> fn) {
    ++running_background_threads;
    try {
        std::thread([name = std::move(name), fn = std::move(fn)]() mutable {
            set_current_thread_name(name);
            fn();
            fn = nullptr;  // what it held goes before the count says so
            --running_background_threads;
        }).detach();
    } catch (...) {
        --running_background_threads;
        throw;
    }
}

int background_threads_running() { return running_background_threads.load(); }

}  // namespace qv
