#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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

// The calling thread's own scheduling level as the system keeps it,
// larger for a thread that goes first.
int current_thread_level() {
#if defined(_WIN32)
    return GetThreadPriority(GetCurrentThread());
#else
    return -::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
#endif
}

struct Levels {
    int before = 0;
    int after = 0;
    int of_a_thread_it_starts = 0;
};

Levels levels_with(ThreadPriority priority) {
    Levels l;
    std::thread([&] {
        l.before = current_thread_level();
        set_current_thread_priority(priority);
        l.after = current_thread_level();
        std::thread([&] { l.of_a_thread_it_starts = current_thread_level(); }).join();
    }).join();
    return l;
}

// Each system is moved the one way it allows without privileges, so that
// a feed that keeps time goes before bulk work in both, and only the
// thread itself (and on Linux, what it starts) is moved.
TEST(ThreadPriority, AFeedGoesBeforeBulkWorkAndOnlyTheThreadItselfMoves) {
    const int main_level = current_thread_level();
    const Levels bulk = levels_with(ThreadPriority::bulk);
    const Levels feed = levels_with(ThreadPriority::keeps_time);
#if defined(_WIN32)
    EXPECT_EQ(bulk.after, bulk.before);
    EXPECT_EQ(feed.after, THREAD_PRIORITY_ABOVE_NORMAL);
#else
    EXPECT_EQ(bulk.after, bulk.before - 4);
    EXPECT_EQ(bulk.of_a_thread_it_starts, bulk.after);  // a decoder's slice threads
    EXPECT_EQ(feed.after, feed.before);
#endif
    EXPECT_GT(feed.after, bulk.after);
    EXPECT_EQ(current_thread_level(), main_level);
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

// A program may wait for its background threads before it ends: the
// count holds a thread from its start until its function, and what the
// function held, are gone.
TEST(BackgroundThread, IsCountedUntilItsFunctionAndWhatItHeldAreGone) {
    const int before = background_threads_running();
    auto go = std::make_shared<std::promise<void>>();
    std::shared_future<void> told = go->get_future().share();
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    start_background_thread("Quillmarsh-Test", [told, held = std::move(held)] { told.wait(); });
    EXPECT_EQ(background_threads_running(), before + 1);
    go->set_value();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (background_threads_running() > before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(background_threads_running(), before);
    EXPECT_TRUE(watch.expired());
}

TEST(BackgroundThread, DoesNotKeepTheProcessAlive) {
    // The child starts a background thread that waits forever, then
    // returns from main: it must end with status 0 all the same.
    test::expect_ended_cleanly(test::run_platform_child("background-waits-forever"),
                               "background thread running\nmain returns\n");
}

}  // namespace
}  // namespace qv
