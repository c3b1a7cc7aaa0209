// The test programs' entry point. Once every test has run, the process
// ends as the app's does (on POSIX systems): with quick_exit, without static
// destructors.
// Threads that the code under test leaves running by design (a device
// listing inside the audio library, a receiver blocked in a socket) would
// otherwise meet the libraries they are in being torn down under them, and
// a program whose tests had all passed would crash on its way out. Test
// support that has something of its own to stop at the end (a sound
// server) registers it with std::at_quick_exit.
//
// On Linux, as root, each test program also gets a /dev/shm of its own (a
// private mount namespace with a fresh tmpfs there), shared only with the
// processes it starts. JACK keeps its server registry and its clients'
// metadata database there, and a process killed in the middle of an update
// (a test's app child ends with SIGKILL when the test is done with it)
// leaves that database locked: every later JACK server and client of the
// machine would wait on it for good, and the sound tests with them. Inside
// its own namespace a program's test server starts whatever others left
// behind, and what it leaves goes with it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/Thread.h"
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QV_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_LEAK_CHECK 1
#endif
#endif
#if defined(QV_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#if defined(__linux__)
// Only while the program is still one thread: a mount namespace of its
// own is refused to a process whose threads share its file system view.
// Where it cannot be had (not root, a sanitizer's thread already running),
// the program runs on with the machine's /dev/shm, as it would anyway.
void use_own_dev_shm() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    ::mount("qv-test-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(__linux__)
    use_own_dev_shm();
#endif
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(QV_LEAK_CHECK)
    // The leak check would have run at exit; it runs here instead, and
    // ends the process with its own status when it finds a leak.
    __lsan_do_leak_check();
#endif
#if defined(_WIN32)
    // An ordinary end there: _Exit under Wine, with a thread of the code
    // under test still running, ended some programs as if they had crashed,
    // and none of the libraries that need the quick end is built for it.
    // An ordinary end under a thread still finishing its last steps (a
    // poller told to stop as its test ended) did too, now and then, on a
    // busy machine: such threads get a moment to finish first. One left
    // running by design does not hold the end up for long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (qv::background_threads_running() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return status;
#else
    std::quick_exit(status);
#endif
}
