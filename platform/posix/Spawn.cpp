/*
 * Starts child processes and follows them to their end. spawn_process yields a pid,
 * wait_until_ended tells whether it has ended but leaves it unreaped, and reap collects the status
 * and CPU times. Until reap the pid stays taken, so a signal sent to it cannot reach another
 * process; after reap it must not be used.
 */
#include "platform/posix/Spawn.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

extern char** environ;

namespace qv::posix {

namespace {

using Clock = std::chrono::steady_clock;

// "LANG=C" gives "LANG"; an entry without '=' is its own name.
std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// posix_spawnattr_t, destroyed when it goes.
class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&_attr); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&_attr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &_attr; }

private:
    posix_spawnattr_t _attr;
};

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

}  // namespace

Spawned spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                      const SpawnFileActions& actions) {
    Spawned result;
    if (argv.empty() || argv[0].empty()) {
        result.error = "no program given";
        return result;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // An inherited variable that extra_env also names is dropped, so the child does not see
        // two values for it.
        for (const std::string& extra : extra_env) replaced = replaced || name_of(extra) == name_of(entry);
        if (!replaced) env_store.push_back(entry);
    }
    env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    // Pointers are taken only once env_store is complete, since its growth would move the strings.
    for (std::string& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);

    SpawnAttributes attr;
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    // Ignored signals and the blocked mask survive exec, so without this the child could start out
    // deaf to SIGTERM or SIGPIPE.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(attr.get(), &defaults);
    posix_spawnattr_setsigmask(attr.get(), &empty);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const int rc = posix_spawnp(&result.pid, args[0], actions.get(), attr.get(), args.data(), env.data());
    // posix_spawnp returns the error number itself rather than setting errno.
    if (rc != 0) {
        result.pid = -1;
        result.error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    }
    return result;
}

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // A kernel that refuses the call gives -1, an invalid UniqueFd, and wait_until_ended then
    // polls with waitid.
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    return UniqueFd();
#endif
}

int poll_ms_until(const Deadline& deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Without a deadline it waits until the end; a deadline already past makes it a single look.
bool wait_until_ended(pid_t pid, const UniqueFd& pidfd, const Deadline& deadline) {
    if (pidfd.valid()) {
        for (;;) {
            pollfd p{pidfd.get(), POLLIN, 0};
            const int r = ::poll(&p, 1, poll_ms_until(deadline));
            if (r > 0) return true;
            if (r == 0 || errno != EINTR) return false;
        }
    }
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the status for reap. With WNOHANG the call also succeeds while the child
        // runs, leaving si_pid 0, hence the comparison.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return true;
        if (deadline && Clock::now() >= *deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Blocks until the child ends. Exit code 3 gives 3; death by SIGKILL (9) gives -9.
std::optional<Reaped> reap(pid_t pid) {
    int status = 0;
    rusage usage{};
    pid_t waited;
    do {
        waited = ::wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) return std::nullopt;
    return Reaped{WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), seconds(usage.ru_utime),
                  seconds(usage.ru_stime)};
}

}  // namespace qv::posix
