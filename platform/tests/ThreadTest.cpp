#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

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

TEST(BackgroundThread, DoesNotKeepTheProcessAlive) {
    // The child starts a background thread that waits forever, then
    // returns from main: it must end with status 0 all the same.
    const ToolRun run = run_tool({QV_PLATFORM_TEST_CHILD, "background-waits-forever"}, 20s);
    ASSERT_TRUE(run.started) << run.error_text;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string out = run.out;
    std::erase(out, '\r');  // a Windows program's standard output writes CRLF line ends
    EXPECT_EQ(out, "background thread running\nmain returns\n");
}

}  // namespace
}  // namespace qv
