// quillmarsh-phone-sim: one simulated phone for tests, benchmarks and demos.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "tools/phone_sim/PhoneSim.h"
#include "tools/phone_sim/SimOptions.h"

// Starts the phone from the parsed arguments, then sleeps in sigtimedwait until a stop signal or
// the end of the duration, stops it and logs the reason with the summary. The exit code is the
// parser's own when it yields no options, 1 when the start fails, and 0 after a run.
int main(int argc, char** argv) {
    using namespace qv::sim;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const SimCommandLine cl = parse_sim_command_line(args);
    if (!cl.options) {
        std::fputs(cl.out.c_str(), stdout);
        std::fputs(cl.err.c_str(), stderr);
        return cl.exit_code;
    }
    const SimOptions& opts = *cl.options;

    // The signals are taken synchronously by this thread alone: block them
    // before any other thread exists so every thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    av_log_set_level(AV_LOG_ERROR);

    SimStartResult started = PhoneSim::start(opts);
    if (!started.ok) {
        std::fprintf(stderr, "phone-sim[%s]: %s\n", opts.name.c_str(), started.message.c_str());
        return 1;
    }
    PhoneSim& sim = *started.sim;
    std::fprintf(stderr, "%s\n", sim.ready_line().c_str());
    std::fflush(stderr);

    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    // A duration of zero or less sets no limit, so the run ends by signal alone.
    const bool timed = opts.duration_s > 0;
    const auto end =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opts.duration_s));
    std::string why = "duration reached";
    for (;;) {
        // The wait is at most one second and is cut to the time left: a 2.5 s run waits about 1, 1
        // and 0.5 s, then breaks on the next pass.
        auto wait = std::chrono::nanoseconds(std::chrono::seconds(1));
        if (timed) {
            const auto left = end - Clock::now();
            if (left <= Clock::duration::zero()) break;
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        }
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
        // Returns the signal number, or -1 on a timeout, which just starts the next pass. The
        // signals must stay blocked, or their default action would end the process without
        // sim.stop().
        const int sig = sigtimedwait(&stop_signals, nullptr, &ts);
        if (sig == SIGINT || sig == SIGTERM) {
            why = sig == SIGINT ? "SIGINT" : "SIGTERM";
            break;
        }
    }
    sim.stop();
    sim.log().info(why + " · " + sim.summary_line());
    return 0;
}
