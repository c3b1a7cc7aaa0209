// Run by platform_tests as a child process.
//   background-waits-forever: starts a background thread that never ends,
//   waits until it runs, then returns from main with status 0.
//   background-ends-with-main: keeps every core busy with background
//   threads that spin until the process ends, starts short background
//   threads, half of which end at once and half one after another around
//   the moment main returns, and returns with status 0 in the middle of
//   them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Thread.h"

namespace {

int background_waits_forever() {
    auto running = std::make_shared<std::promise<void>>();
    std::future<void> started = running->get_future();
    qv::start_background_thread("qv-test-forever", [running] {
        std::mutex m;
        std::condition_variable never;
        std::unique_lock lk(m);
        running->set_value();
        never.wait(lk, [] { return false; });
    });
    started.wait();
    std::printf("background thread running\n");
    std::printf("main returns\n");
    std::fflush(stdout);
    return 0;
}

constexpr int SHORT_THREADS = 64;
constexpr std::chrono::microseconds STEP{40};

int background_ends_with_main() {
    // Every core busy until the process ends, and the short threads on top
    // of them: they are preempted at any point of their start and end, and
    // of the process's end.
    static std::atomic<unsigned long> turns_taken{0};
    const unsigned spinners = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < spinners; ++i) {
        qv::start_background_thread("qv-test-spin", [] {
            for (unsigned long turns = 1;; ++turns) turns_taken.store(turns, std::memory_order_relaxed);
        });
    }
    // Every other one ends at once, perhaps before its start has returned.
    for (int i = 0; i < SHORT_THREADS; ++i) {
        auto held = std::make_shared<std::string>("something of its own to let go at its end");
        const auto lasts = i % 2 == 0 ? std::chrono::microseconds::zero() : STEP * i;
        qv::start_background_thread("qv-test-short", [held, lasts] { std::this_thread::sleep_for(lasts); });
    }
    std::this_thread::sleep_for(STEP * (SHORT_THREADS / 2));
    std::printf("main returns\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "background-waits-forever") return background_waits_forever();
    if (mode == "background-ends-with-main") return background_ends_with_main();
    std::fprintf(stderr, "usage: platform_test_child background-waits-forever|background-ends-with-main\n");
    return 2;
}
