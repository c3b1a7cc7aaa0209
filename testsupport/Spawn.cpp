/*
 * Turns argv and NAME=value entries into one posix_spawnp call and returns a pid or an error text.
 * The arrays passed hold pointers into the caller's strings and env_store, which must stay
 * unchanged until the call returns. Waiting for the child is left to the caller.
 */
#include "testsupport/Spawn.h"

#include <signal.h>

#include <cstring>

extern char** environ;

namespace qv::test {

namespace {

// An entry without '=' is its own name, as find() then gives npos.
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

}  // namespace

Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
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
        // An extra "LANG=C" drops the inherited "LANG=de_DE", so the child sees the name once.
        for (const std::string& extra : extra_env) replaced = replaced || name_of(extra) == name_of(entry);
        if (!replaced) env_store.push_back(entry);
    }
    env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
    // Pointers are taken only once env_store is complete; growing it could move the strings.
    std::vector<char*> env;
    for (std::string& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);

    SpawnAttributes attr;
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    // Ignored signals and the signal mask are inherited across exec, so both are reset; the flags
    // below make the two settings take effect.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(attr.get(), &defaults);
    posix_spawnattr_setsigmask(attr.get(), &empty);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const int rc = posix_spawnp(&result.pid, args[0], actions.get(), attr.get(), args.data(), env.data());
    if (rc != 0) {
        // posix_spawnp returns the error number, and the pid is unspecified after a failure.
        result.pid = -1;
        result.error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    }
    return result;
}

}  // namespace qv::test
