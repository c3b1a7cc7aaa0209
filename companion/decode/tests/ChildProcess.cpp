/*
 * Starts a child with posix_spawnp, waits for that very process and turns its wait status and
 * resource usage into a ChildRun; failures come back in the record's message, with the log's tail
 * once the child has run. The temporary directory and the file reader beside it hold and fetch
 * what such children write.
 */
#include "companion/decode/tests/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace qv::testkit {

namespace {

std::string log_tail(const std::filesystem::path& log_path) {
    std::ifstream in(log_path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t KEEP = 2000;
    return text.size() > KEEP ? text.substr(text.size() - KEEP) : text;
}

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

}  // namespace

ChildRun run_child(const std::vector<std::string>& argv, const std::filesystem::path& log_path) {
    ChildRun run;
    if (argv.empty()) {
        run.message = "no program given";
        return run;
    }
    // The spawn call takes a null-terminated array of mutable char pointers; these point into
    // argv's own strings, which must stay unchanged until the call is over.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must come after descriptor 1 is the log: the actions run in order, and the other way round
    // stderr would follow the parent's stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so rc is what strerror gets, not errno.
    if (rc != 0) {
        run.message = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return run;
    }

    int status = 0;
    rusage usage{};
    pid_t waited;
    do {
        waited = wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        run.message = "cannot wait for " + argv[0] + ": " + std::strerror(errno);
        return run;
    }
    run.cpu_user_s = seconds(usage.ru_utime);
    run.cpu_system_s = seconds(usage.ru_stime);
    // After a signal exit_status keeps its -1, so ok comes out false without a case of its own.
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

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-decode-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so pattern is the directory's path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    _path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qv::testkit
