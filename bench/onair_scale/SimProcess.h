#pragma once
// One phone simulator as a child process pinned to chosen cores, for the
// scale bench. The child's standard error goes to a file, which is read for
// the "phone-sim ready:" line (with the port the simulator picked) and, at
// the end, for its summary. The child gets SIGTERM if the bench dies, and
// carries a --duration of its own, so it never outlives the run for long.
//
// Threads: the bench's main thread only. Start children before the process
// has any other thread: fork() then copies only the calling thread.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::bench {

class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    // Ends the child (SIGTERM, then SIGKILL after 3 s) and reaps it.
    ~SimProcess();

    // Starts `program` with `args` on `cores`; stderr goes to `err_path`.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<int>& cores, const std::string& err_path, std::string* message);
    // Waits up to timeout_s for the ready line; stores the stream port.
    bool wait_ready(double timeout_s, std::string* message);
    // SIGTERM and reap; the summary line is then in stderr_text().
    void stop();

    pid_t pid() const { return _pid; }
    int stream_port() const { return _port; }
    std::string stderr_text() const;
    // User + system CPU seconds of the running child (from /proc); -1 when gone.
    double cpu_s() const;

private:
    pid_t _pid = -1;
    int _port = 0;
    std::string _err_path;
};

}  // namespace qv::bench
