#pragma once
// A real child process for tests and benchmarks: started with the
// platform's posix_spawn (argv[0] searched on PATH when it has no slash), the parent's environment
// plus extra NAME=value entries, standard input from /dev/null, standard
// output and error captured.
//
// Threads: every public method is called from the one thread that owns the
// object (a test's or a benchmark's main thread). A drain thread of the
// object's own reads both pipes as the child writes, so the child never
// blocks on a full pipe however long the test looks away; it appends under
// the object's lock and wakes the waits below.
//
// The destructor kills (SIGKILL) and reaps a child that has not ended yet,
// and stops the drain thread even when a grandchild still holds the pipes.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

namespace qv::test {

// CPU time the ended child used, from its resource usage.
struct CpuTime {
    double user_s = 0;
    double system_s = 0;
    double total_s() const { return user_s + system_s; }
};

class ChildProcess {
public:
    // Starts argv[0] at once; started() tells whether it did. An entry of
    // `extra_env` replaces an inherited variable of the same name.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return _pid > 0; }
    // Why the start failed ("" when it did not).
    const std::string& start_error() const { return _start_error; }
    pid_t pid() const { return _pid; }

    // Sends `sig` while the child runs; does nothing once it was reaped.
    void signal(int sig);
    // Ends the child at once, as a crash or a power loss would, and reaps it.
    void kill();

    // Waits up to `timeout` for the child to end and reaps it. Returns its
    // exit status, or -N when signal N ended it; nothing on time-out or
    // when it never started. Once it ended, also waits (up to `timeout`
    // again) until both pipes are drained, so out() and err() are whole.
    // Later calls return the same status at once.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // The child's CPU time once wait_exit() or kill() has reaped it.
    std::optional<CpuTime> cpu_time() const { return _cpu; }

    // Waits until standard error holds `text`; false on time-out, or as soon
    // as standard error has closed without it.
    bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the first whole line (ended by a line feed) of standard
    // error that holds `text`; returns it without its line feed.
    std::optional<std::string> wait_for_err_line(const std::string& text, std::chrono::milliseconds timeout);

    // What the child has written so far.
    std::string out() const;
    std::string err() const;

private:
    void _drain();
    void _reap();
    bool _wait_ended(std::chrono::milliseconds timeout);

    pid_t _pid = -1;
    std::string _start_error;
    UniqueFd _out_fd;
    UniqueFd _err_fd;
    UniqueFd _pidfd;         // readable once the child has ended; invalid where the kernel has none
    UniqueFd _wake_read_fd;  // the destructor writes to the other end to stop the drain thread
    UniqueFd _wake_write_fd;
    std::optional<int> _status;
    std::optional<CpuTime> _cpu;

    // Shared with the drain thread.
    mutable std::mutex _m;
    std::condition_variable _cv;
    std::string _out;
    std::string _err;
    bool _out_closed = false;
    bool _err_closed = false;

    std::thread _reader;
};

}  // namespace qv::test
