/*
 * Moves the name and function into the detached thread, since the caller may return first.
 */
#include "platform/Thread.h"

#include <thread>
#include <utility>

namespace qv {

void start_background_thread(std::string name, std::function<void()> fn) {
    std::thread([name = std::move(name), fn = std::move(fn)] {
        set_current_thread_name(name);
        fn();
    }).detach();
}

}  // namespace qv
