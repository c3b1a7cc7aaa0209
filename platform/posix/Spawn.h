#pragma once
// Starting, watching and collecting child processes on POSIX systems: the
// one place the project calls posix_spawn. run_tool() (RunTool.h) is built
// on it, and so is the test support's long-running ChildProcess; the two
// differ only in where the child's standard streams go and how long it
// runs. Each function is called from the thread that owns the child.
#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace qv::posix {

// posix_spawn_file_actions_t, destroyed when it goes.
class SpawnFileActions {
public:
    SpawnFileActions() { posix_spawn_file_actions_init(&_actions); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&_actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    void open(int fd, const char* path, int flags, mode_t mode = 0) {
        posix_spawn_file_actions_addopen(&_actions, fd, path, flags, mode);
    }
    // dup2 in the child also clears close-on-exec on `to`, so descriptors
    // made with O_CLOEXEC (as every pipe here is) reach only this child.
    void dup2(int from, int to) { posix_spawn_file_actions_adddup2(&_actions, from, to); }
    const posix_spawn_file_actions_t* get() const { return &_actions; }

private:
    posix_spawn_file_actions_t _actions;
};

struct Spawned {
    pid_t pid = -1;
    std::string error;  // "" once started
};

// Starts argv[0] (searched on PATH when it has no slash) with the parent's
// environment, `extra_env` entries (NAME=value) replacing inherited ones of
// the same name. The child starts with an empty signal mask and the default
// action for the signals that end or interrupt a program, whatever the
// parent ignores or blocks (a signal-watching app blocks some in every
// thread; a tool started from there must still be killable).
Spawned spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                      const SpawnFileActions& actions);

// A descriptor that becomes readable once `pid` has ended (Linux's pidfd),
// so waits for a child's end have a real deadline; invalid where the kernel
// has none.
UniqueFd open_pidfd(pid_t pid);

using Deadline = std::optional<std::chrono::steady_clock::time_point>;  // nothing: no limit

// Waits until the child has ended or the deadline has passed, without
// collecting it; true when it ended. With an invalid `pidfd`, looks at the
// child's state every few milliseconds instead.
bool wait_until_ended(pid_t pid, const UniqueFd& pidfd, const Deadline& deadline);

// Milliseconds left until `deadline` for poll() (-1: no limit, 0: passed).
int poll_ms_until(const Deadline& deadline);

struct Reaped {
    int status = -1;  // exit status 0..255, or -N when signal N ended it
    double cpu_user_s = 0;
    double cpu_system_s = 0;
};

// Waits for the child to end, without limit, and collects it. Nothing when
// it cannot be waited for (errno says why).
std::optional<Reaped> reap(pid_t pid);

}  // namespace qv::posix
