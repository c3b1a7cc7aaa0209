// Run by platform_tests as a child process.
//   background-waits-forever: starts a background thread that never ends,
//   waits until it runs, then returns from main with status 0.
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Thread.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "background-waits-forever") {
        std::fprintf(stderr, "usage: platform_test_child background-waits-forever\n");
        return 2;
    }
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
