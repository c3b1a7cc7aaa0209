// The end of a process that uses the audio library: a call under way
// finishes first (a process that ends inside JACK's client leaves locks
// that every other JACK program then waits on), but the end never waits
// long on a library that hangs. And the test programs' own guard against
// such locks left by others: a /dev/shm of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

#if defined(QV_AUDIO_END_DRIVER_PATH)
TEST(LibraryAtTheEnd, ACallUnderWayFinishesFirstButAHangingOneIsNotWaitedOnLong) {
    struct Case {
        const char* init_ms;
        std::string log;                 // what the library wrote before the process ended
        std::chrono::milliseconds most;  // the process ended within this
    };
    const Case cases[] = {
        {"300", "begin\nend\n", 5000ms},
        // A library that never returns: the process ends after the end's
        // bounded wait, without the call's end.
        {"60000", "begin\n", 5000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.init_ms);
        test::TempDir dir("qv-audio-end");
        const std::filesystem::path log = dir.path() / "library.log";
        const auto started = std::chrono::steady_clock::now();
        test::ChildProcess driver(
            {QV_AUDIO_END_DRIVER_PATH, QV_FAKE_PORTAUDIO_PATH},
            {"QV_FAKE_PORTAUDIO_LOG=" + log.string(), std::string("QV_FAKE_PORTAUDIO_INIT_MS=") + c.init_ms});
        const auto code = driver.wait_exit(10s);
        ASSERT_TRUE(code.has_value()) << driver.err();
        EXPECT_EQ(*code, 0) << driver.err();
        EXPECT_LT(std::chrono::steady_clock::now() - started, c.most);
        EXPECT_EQ(read_text(log), c.log);
    }
}
#endif

#if defined(__linux__)
TEST(TestPrograms, HaveADevShmOfTheirOwnWhenRunAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may make a mount namespace";
    // A mount namespace apart from the one this program was started in...
    const auto mount_namespace = [](const std::string& pid) {
        return std::filesystem::read_symlink("/proc/" + pid + "/ns/mnt").string();
    };
    EXPECT_NE(mount_namespace("self"), mount_namespace(std::to_string(::getppid())));
    // ...where /dev/shm is the program's own tmpfs, the last mount there.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line, shm;
    while (std::getline(mounts, line)) {
        if (line.find(" /dev/shm ") != std::string::npos) shm = line;
    }
    EXPECT_NE(shm.find(" - tmpfs qv-test-shm "), std::string::npos) << shm;
}
#endif

}  // namespace
}  // namespace qv
