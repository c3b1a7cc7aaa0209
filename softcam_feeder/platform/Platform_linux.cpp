/*
 * Finds the running executable's directory through /proc and names the calling thread.
 */
#include <pthread.h>

#include <system_error>

#include "softcam_feeder/Platform.h"

namespace qv {

namespace {
constexpr std::size_t LINUX_THREAD_NAME_MAX = 15;
}

std::filesystem::path program_directory() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    return exe.parent_path();
}

void set_current_thread_name(const std::string& name) {
    // Linux allows 16 bytes with the terminator; pthread_setname_np refuses a longer name
    // outright.
    std::string cut = name.substr(0, LINUX_THREAD_NAME_MAX);
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace qv
