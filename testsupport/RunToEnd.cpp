#include "testsupport/RunToEnd.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "testsupport/Spawn.h"

namespace qv::test {

namespace {

std::string log_tail(const std::filesystem::path& log_path) {
    std::ifstream in(log_path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t KEEP = 2000;
    return text.size() > KEEP ? text.substr(text.size() - KEEP) : text;
}

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

}  // namespace

ChildRun run_to_end(const std::vector<std::string>& argv, const std::filesystem::path& log_path) {
    ChildRun run;
    SpawnFileActions actions;
    actions.open(0, "/dev/null", O_RDONLY);
    actions.open(1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    actions.dup2(1, 2);
    const Spawned spawned = spawn(argv, {}, actions);
    if (spawned.pid <= 0) {
        run.message = spawned.error;
        return run;
    }

    int status = 0;
    rusage usage{};
    pid_t waited;
    do {
        waited = ::wait4(spawned.pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    if (waited != spawned.pid) {
        run.message = "cannot wait for " + argv[0] + ": " + std::strerror(errno);
        return run;
    }
    run.cpu_user_s = seconds(usage.ru_utime);
    run.cpu_system_s = seconds(usage.ru_stime);
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    run.ok = run.exit_status == 0;
    if (!run.ok) {
        run.message = argv[0] +
                      (WIFEXITED(status) ? " exited with status " + std::to_string(run.exit_status)
                                         : std::string(" was killed by a signal")) +
                      "\n" + log_tail(log_path);
    }
    return run;
}

std::string ffmpeg_tool() { return QV_FFMPEG_TOOL; }

}  // namespace qv::test
