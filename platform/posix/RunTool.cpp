#include "platform/RunTool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/UniqueFd.h"
#include "platform/posix/Spawn.h"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

// Our end of one of the tool's output pipes and the text read from it.
struct OutputPipe {
    UniqueFd fd;
    std::string* text;
    bool open() const { return fd.valid(); }
};

// A pipe whose read end never blocks (so the last drain after the tool's
// end cannot hang) and whose write end stays blocking, as a tool expects
// of its standard output. Both are close-on-exec, so only the tool gets
// the write end, through dup2.
bool make_output_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    const int flags = ::fcntl(read_end.get(), F_GETFL);
    return flags >= 0 && ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

// Reads what the pipe holds now; closes our end once the writers are all
// gone (or on a read error, which ends the stream as well).
void read_available(OutputPipe& pipe) {
    char buffer[65536];
    while (pipe.open()) {
        const ssize_t n = ::read(pipe.fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            pipe.text->append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        pipe.fd.reset();
    }
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    ToolRun run;
    OutputPipe pipes[2] = {{UniqueFd(), &run.out}, {UniqueFd(), &run.err}};
    UniqueFd out_write, err_write;
    if (!make_output_pipe(pipes[0].fd, out_write) || !make_output_pipe(pipes[1].fd, err_write)) {
        run.error_text = std::string("cannot make a pipe: ") + std::strerror(errno);
        return run;
    }
    posix::SpawnFileActions actions;
    actions.open(0, "/dev/null", O_RDONLY);
    actions.dup2(out_write.get(), 1);
    actions.dup2(err_write.get(), 2);
    const posix::Spawned spawned = posix::spawn_process(argv, {}, actions);
    // The tool holds its own copies; ours would keep the pipes from ever
    // reporting their end.
    out_write.reset();
    err_write.reset();
    if (spawned.pid <= 0) {
        run.error_text = spawned.error;
        return run;
    }
    run.started = true;

    const posix::Deadline deadline =
        timeout.count() > 0 ? posix::Deadline(Clock::now() + timeout) : posix::Deadline();
    UniqueFd pidfd = posix::open_pidfd(spawned.pid);
    std::optional<posix::Reaped> reaped;
    auto collect = [&] {
        reaped = posix::reap(spawned.pid);
        if (!reaped) run.error_text = "cannot wait for " + argv[0] + ": " + std::strerror(errno);
        pidfd.reset();
    };
    bool ended = false;
    bool wait_failed = false;
    while (!ended || pipes[0].open() || pipes[1].open()) {
        pollfd fds[3];
        nfds_t count = 0;
        for (const OutputPipe& p : pipes) {
            if (p.open()) fds[count++] = {p.fd.get(), POLLIN, 0};
        }
        const bool watch_pidfd = !ended && pidfd.valid();
        if (watch_pidfd) fds[count++] = {pidfd.get(), POLLIN, 0};
        int wait_ms = posix::poll_ms_until(deadline);
        // Without a pidfd the tool's end shows only when looked for.
        constexpr int LOOK_FOR_END_MS = 10;
        if (!ended && !watch_pidfd && (wait_ms < 0 || wait_ms > LOOK_FOR_END_MS)) wait_ms = LOOK_FOR_END_MS;

        if (::poll(fds, count, wait_ms) < 0 && errno != EINTR) {
            run.error_text =
                std::string("cannot wait for the output of ") + argv[0] + ": " + std::strerror(errno);
            wait_failed = true;
            break;
        }
        for (OutputPipe& p : pipes) read_available(p);
        if (!ended && posix::wait_until_ended(spawned.pid, pidfd, Clock::now())) {
            ended = true;
            collect();
        }
        if (deadline && Clock::now() >= *deadline) break;
    }
    if (!ended) {
        // Still running at the time-out, or it cannot be watched any more.
        ::kill(spawned.pid, SIGKILL);
        run.timed_out = !wait_failed;
        collect();
        // What the tool wrote before it was killed is still in the pipes.
        for (OutputPipe& p : pipes) read_available(p);
    }
    if (reaped) {
        if (!run.timed_out) run.exit_code = reaped->status;
        run.cpu_user_s = reaped->cpu_user_s;
        run.cpu_system_s = reaped->cpu_system_s;
    }
    return run;
}

}  // namespace qv
