#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/Thread.h"
#include "platform/tests/ChildSupport.h"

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
    test::expect_ended_cleanly(test::run_platform_child("background-waits-forever"),
                               "background thread running\nmain returns\n");
}

}  // namespace
}  // namespace qv
