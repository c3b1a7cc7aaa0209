// The real executable as a child process: options, signals and exit.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "testsupport/ChildProcess.h"
#include "testsupport/PhoneSimProcess.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// No display, and a system bus where no mDNS daemon can answer: a test run
// browses nothing on this machine's network.
const std::vector<std::string> HEADLESS = {"QT_QPA_PLATFORM=offscreen",
                                           "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/qv-test-bus"};

// Starts real executables as child processes and judges them from outside, by exit status, output
// text and time taken. The signal tests wait for a text on standard error that proves the app has
// got far enough, send the signal, then wait for the exit with a deadline. Each child gets the
// environment in HEADLESS, so it needs no display and reaches no mDNS daemon. wait_exit() gives an
// empty result when no exit status was obtained in time, so it is checked before the status is
// read.
TEST(Process, HelpAndBadOptionsEndBeforeAnyWindow) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* out_has;
        const char* err_has;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Quillmarsh Vorodivor", ""},
        {{"--port", "abc"}, 2, "", "invalid int value: 'abc'"},
        {{"--frobnicate"}, 2, "", "unrecognized arguments: --frobnicate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> argv = {QV_APP_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess child(argv, HEADLESS);
        ASSERT_TRUE(child.started());
        auto code = child.wait_exit(20s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, c.code);
        EXPECT_NE(child.out().find(c.out_has), std::string::npos) << child.out();
        EXPECT_NE(child.err().find(c.err_has), std::string::npos) << child.err();
        // No window: the status line was never written.
        EXPECT_EQ(child.err().find("status:"), std::string::npos);
    }
}

TEST(Process, SigintAndSigtermShutDownWithStatusZero) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        ChildProcess child({QV_APP_PATH, "--no-adb", "--no-scan", "--no-virtual-cam"}, HEADLESS);
        // A signal that arrives before the app handles it would end the process by default action,
        // not with status 0, so the test waits until startup has reached this text.
        ASSERT_TRUE(child.wait_for_err("status: Starting…", 20s)) << child.err();
        child.signal(sig);
        auto code = child.wait_exit(20s);
        ASSERT_TRUE(code.has_value()) << "did not exit: " << child.err();
        EXPECT_EQ(*code, 0);
    }
}

TEST(Process, ASignalEndsTheAppWithinTwoSecondsWhateverItsPhonesDo) {
    // Phones that trickle their control bytes, flood key units without
    // answering, and never answer at all: on Program and as sources.
    const std::vector<std::vector<std::string>> faults = {
        {"--trickle-control", "2000"},
        {"--flood-keyframes", "--stall-control"},
        {"--stall-control", "--flood-audio", "8000000"},
    };
    // Each signal gets fresh phones and a fresh app. The child is declared after the phones, so it
    // is destroyed before them.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        std::vector<std::unique_ptr<test::PhoneSimProcess>> phones;
        std::vector<std::string> argv = {QV_APP_PATH, "--no-adb", "--no-virtual-cam"};
        for (std::size_t i = 0; i < faults.size(); ++i) {
            std::vector<std::string> extra = {"--no-beacon", "--quiet"};
            extra.insert(extra.end(), faults[i].begin(), faults[i].end());
            // The last part of the address is i + 1, so the third phone ends in 3; the
            // "Connecting" wait below depends on this.
            phones.push_back(
                std::make_unique<test::PhoneSimProcess>("127.0.34." + std::to_string(i + 1), extra));
            ASSERT_TRUE(phones.back()->wait_ready(20s)) << phones.back()->err();
            // Only the first phone, the one that trickles its control bytes, goes on Program; the
            // other two are plain sources.
            argv.insert(argv.end(), {i == 0 ? "--program" : "--source", phones.back()->key()});
        }
        ChildProcess child(argv, HEADLESS);
        // These two waits make sure the signal lands while a stream is running and the connection
        // to the third phone has at least begun.
        ASSERT_TRUE(child.wait_for_err("Stream OK", 20s)) << child.err();
        ASSERT_TRUE(child.wait_for_err("Connecting 127.0.34.3", 20s)) << child.err();
        const auto signalled = std::chrono::steady_clock::now();
        child.signal(sig);
        // This deadline is the two-second limit under test; the time printed further down is only
        // for information.
        const auto code = child.wait_exit(2s);
        ASSERT_TRUE(code.has_value()) << "still running 2 s after the signal: " << child.err();
        EXPECT_EQ(*code, 0);
        std::printf("exit %lld ms after signal %d\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - signalled)
                                               .count()),
                    sig);
    }
}

TEST(Process, ExitsZeroWhileABackgroundThreadIsBlockedInASocketRead) {
    ChildProcess child({QV_SHUTDOWN_DRIVER_PATH}, HEADLESS);
    auto code = child.wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "hung or crashed: " << child.err();
    EXPECT_EQ(*code, 0);
    // Shows that the reader thread did reach its blocking read; without this, a status of 0 could
    // come from a run that never met the case.
    EXPECT_NE(child.err().find("driver: reader blocked"), std::string::npos);
}

}  // namespace
}  // namespace qv
