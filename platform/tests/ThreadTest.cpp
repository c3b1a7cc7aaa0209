#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunTool.h"
#include "platform/Thread.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(ThreadName, ReadsBackAsSet) {
    std::string read_back;
    std::thread([&] {
        set_current_thread_name("ZT6W-UDP");
        read_back = current_thread_name();
    }).join();
    EXPECT_EQ(read_back, "ZT6W-UDP");
}

struct SeenByTheThread {
    std::string name;
    std::thread::id id;
};

TEST(BackgroundThread, RunsTheFunctionOnANamedThreadOfItsOwn) {
    auto seen = std::make_shared<std::promise<SeenByTheThread>>();
    std::future<SeenByTheThread> result = seen->get_future();
    start_background_thread("Quillmarsh-VMic", [seen] {
        seen->set_value({current_thread_name(), std::this_thread::get_id()});
    });
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const SeenByTheThread got = result.get();
    EXPECT_EQ(got.name, "Quillmarsh-VMic");
    EXPECT_NE(got.id, std::this_thread::get_id());
}

std::string without_carriage_returns(std::string out) {
    std::erase(out, '\r');  // a Windows program's standard output writes CRLF line ends
    return out;
}

TEST(BackgroundThread, DoesNotKeepTheProcessAlive) {
    // The child starts a background thread that waits forever, then
    // returns from main: it must end with status 0 all the same.
    const ToolRun run = run_tool({QV_PLATFORM_TEST_CHILD, "background-waits-forever"}, 20s);
    ASSERT_TRUE(run.started) << run.error_text;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(without_carriage_returns(run.out), "background thread running\nmain returns\n");
}

TEST(BackgroundThread, ThreadsEndingAsTheProcessEndsLetItEndCleanly) {
    // Each child ends while short background threads end around it, on
    // cores kept busy. A thread library that is not safe there crashes,
    // aborts or hangs a few of these (seen with detached threads of the
    // MinGW one: about one child in ten).
    constexpr int ROUNDS = 10;
    constexpr int AT_ONCE = 3;
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<std::future<ToolRun>> runs;
        for (int i = 0; i < AT_ONCE; ++i) {
            runs.push_back(std::async(std::launch::async, [] {
                return run_tool({QV_PLATFORM_TEST_CHILD, "background-ends-with-main"}, 20s);
            }));
        }
        for (int i = 0; i < AT_ONCE; ++i) {
            const ToolRun run = runs[i].get();
            SCOPED_TRACE("round " + std::to_string(round) + ", child " + std::to_string(i));
            ASSERT_TRUE(run.started) << run.error_text;
            EXPECT_FALSE(run.timed_out);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(without_carriage_returns(run.out), "main returns\n");
        }
    }
}

}  // namespace
}  // namespace qv
