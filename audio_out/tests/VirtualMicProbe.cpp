// Runs one microphone player on the real audio library, as the app does,
// with nothing on Program, and prints each status text as "status: {text}".
// Once the player has ended by itself it prints "ended; threads left: N",
// N being how many more threads the process has than before the player
// started (looked at until the count settles, up to 10 s). Exit status 0
// once it ended, 1 when it still runs after 30 s. For tests that need the
// library started with an environment of their own.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "audio_out/PortAudioBackend.h"
#include "audio_out/VirtualMicPlayer.h"

namespace {

int thread_count() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(d);
    }
    return n;
}

}  // namespace

int main() {
    using namespace std::chrono_literals;
    std::mutex out_lock;
    const int before = thread_count();
    auto router = std::make_shared<qv::AudioRouter>();
    qv::VirtualMicPlayer player(
        router, std::nullopt,
        [&](const std::string& text) {
            std::lock_guard lk(out_lock);
            std::printf("status: %s\n", text.c_str());
            std::fflush(stdout);
        },
        qv::default_audio_backend());
    player.start();
    if (!player.wait_ended(30s)) {
        std::printf("still running\n");
        return 1;
    }
    // The thread has said its last word; it leaves the process a moment later.
    int left = thread_count() - before;
    for (int i = 0; i < 1000 && left > 0; ++i) {
        std::this_thread::sleep_for(10ms);
        left = thread_count() - before;
    }
    std::lock_guard lk(out_lock);
    std::printf("ended; threads left: %d\n", left);
    return 0;
}
