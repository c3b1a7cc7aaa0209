// The test programs' entry point. Once every test has run, the process
// ends as the app's does: without static destructors and exit handlers.
// Threads that the code under test leaves running by design (a device
// listing inside the audio library, a receiver blocked in a socket) would
// otherwise meet the libraries they are in being torn down under them, and
// a program whose tests had all passed would crash on its way out. Test
// support that has something of its own to stop at the end (a sound
// server) registers it with std::at_quick_exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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

int main(int argc, char** argv) {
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
    std::_Exit(status);  // nothing of the test support's to stop there
#else
    std::quick_exit(status);
#endif
}
