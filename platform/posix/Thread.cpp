#include "platform/Thread.h"

#include <pthread.h>

#include <thread>
#include <utility>

namespace qv {

namespace {

// Linux's limit without the terminating zero; pthread_setname_np refuses
// a longer name outright rather than cutting it.
constexpr std::size_t LINUX_THREAD_NAME_MAX = 15;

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

void start_background_thread(std::string name, std::function<void()> fn) {
    std::thread([name = std::move(name), fn = std::move(fn)] {
        set_current_thread_name(name);
        fn();
    }).detach();
}

}  // namespace qv
