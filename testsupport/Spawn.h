#pragma once
// The one place testsupport starts a program; ChildProcess and run_to_end
// differ only in where the child's standard streams go. Called from the
// thread that starts the child.
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::test {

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
// environment, `extra_env` entries replacing inherited ones of the same
// name. The child starts with an empty signal mask and the default action
// for the signals tests send, whatever the test runner ignores or blocks.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
              const SpawnFileActions& actions);

}  // namespace qv::test
