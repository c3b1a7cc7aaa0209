// bench_startup [--runs N]
//
// Start-up time: from just before exec to the window's first paint (the
// child prints the time of it on the clock all processes share), for the
// app (--no-scan --no-adb --no-virtual-cam, started as its main starts it)
// and for a bare Qt window of the same size as the reference, N runs each
// (15 by default), alternating, under the offscreen platform unless
// QT_QPA_PLATFORM says otherwise. Printed: min, median and max of each and
// the ratio of the medians.
//
// Target: the app's median <= 120 ms.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

double mono_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Exec -> "painted T" in ms; negative when the child did not say.
double one_run(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const double t0 = mono_s();
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double painted = 0;
    if (std::sscanf(out.c_str(), "painted %lf", &painted) != 1) return -1;
    return (painted - t0) * 1000;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_startup [--runs N]\n");
            return 2;
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::vector<std::string> app = {QV_STARTUP_APP, "--no-scan", "--no-adb", "--no-virtual-cam"};
    const std::vector<std::string> bare = {QV_STARTUP_BARE};
    std::vector<double> app_ms, bare_ms;
    one_run(app);  // the first run of each reads the libraries from disk
    one_run(bare);
    for (int r = 0; r < runs; ++r) {
        const double a = one_run(app);
        const double b = one_run(bare);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a run did not report its first paint\n");
            return 1;
        }
        app_ms.push_back(a);
        bare_ms.push_back(b);
    }
    const Spread a = spread(app_ms), b = spread(bare_ms);
    std::printf(
        "start-up, exec -> first paint of the window, %d runs each, alternating (QT_QPA_PLATFORM=%s)\n", runs,
        std::getenv("QT_QPA_PLATFORM"));
    std::printf("  %-28s %8s %8s %8s\n", "", "min_ms", "med_ms", "max_ms");
    std::printf("  %-28s %8.1f %8.1f %8.1f\n", "app (--no-scan --no-adb ...)", a.min, a.median, a.max);
    std::printf("  %-28s %8.1f %8.1f %8.1f\n", "bare Qt window", b.min, b.median, b.max);
    std::printf("  ratio of the medians: %.2f\n", a.median / b.median);
    std::printf("target: app median <= 120 ms: %s\n", a.median <= 120 ? "met" : "MISSED");
    return 0;
}
