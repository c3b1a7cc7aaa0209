/*
 * Runs a child process with its output and error captured through two pipes. The constructor makes
 * the pipes, spawns the child and starts a drain thread, which appends what it reads to _out and
 * _err under _m and notifies _cv; the waits on output sleep on that condition. The exit status is
 * set once, by _reap(), and from then on signal() and kill() do nothing. _status and _pid belong
 * to the owner's thread and are not locked. A third pipe exists only to wake the drain thread at
 * destruction.
 */
#include "testsupport/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/Spawn.h"

namespace qv::test {

namespace {

using Clock = std::chrono::steady_clock;

// Close-on-exec keeps these descriptors out of the child; the copies dup2 puts on 1 and 2 do not
// carry the flag and stay open there.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

// The first line of `all` that holds `text`; a last line still without its
// line feed counts only once the stream has closed.
std::optional<std::string> line_with(const std::string& all, const std::string& text, bool closed) {
    // With "a\nready 5" and the text "ready", an open stream gives nothing, as more of the line
    // may follow; a closed one gives "ready 5".
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\n', start);
        if (end == std::string::npos) {
            if (closed && all.find(text, start) != std::string::npos) return all.substr(start);
            return std::nullopt;
        }
        const std::string line = all.substr(start, end - start);
        if (line.find(text) != std::string::npos) return line;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    UniqueFd out_write, err_write;
    if (!make_pipe(_out_fd, out_write) || !make_pipe(_err_fd, err_write) ||
        !make_pipe(_wake_read_fd, _wake_write_fd)) {
        _start_error = std::string("cannot make a pipe: ") + std::strerror(errno);
        // No drain thread will run to set these, so they are set here; otherwise the waits on
        // error output would sit out their whole time-out.
        _out_closed = _err_closed = true;
        return;
    }
    posix::SpawnFileActions actions;
    actions.open(0, "/dev/null", O_RDONLY);
    actions.dup2(out_write.get(), 1);
    actions.dup2(err_write.get(), 2);
    const posix::Spawned spawned = posix::spawn_process(argv, extra_env, actions);
    // The child holds its own copies; ours would keep the pipes from ever
    // reporting the end.
    out_write.reset();
    err_write.reset();
    if (spawned.pid <= 0) {
        _start_error = spawned.error;
        _out_closed = _err_closed = true;
        return;
    }
    _pid = spawned.pid;
    _pidfd = posix::open_pidfd(_pid);
    // Started last, once the descriptors it polls are in place.
    _reader = std::thread([this] { _drain(); });
}

ChildProcess::~ChildProcess() {
    // The child goes first, then the drain thread is woken and joined; destroying a joinable
    // std::thread would terminate the process.
    kill();
    if (_reader.joinable()) {
        const char stop = 1;
        while (::write(_wake_write_fd.get(), &stop, 1) < 0 && errno == EINTR) {
        }
        _reader.join();
    }
}

void ChildProcess::signal(int sig) {
    // A reaped pid may be given to another process, so no signal is sent once the status is known.
    if (_pid > 0 && !_status) ::kill(_pid, sig);
}

void ChildProcess::kill() {
    if (_pid <= 0 || _status) return;
    ::kill(_pid, SIGKILL);
    _reap();
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (_status || _pid <= 0) return _status;
    if (!_wait_ended(timeout)) return std::nullopt;
    _reap();
    if (!_status) return std::nullopt;
    // Let the drain thread take the last bytes the child wrote.
    std::unique_lock lk(_m);
    // The result is ignored on purpose: a grandchild may keep a pipe open, and the status is
    // returned all the same.
    _cv.wait_for(lk, timeout, [&] { return _out_closed && _err_closed; });
    return _status;
}

bool ChildProcess::wait_for_err(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lk(_m);
    // Closing ends the wait early. The text is then searched for again, so output that came just
    // before the close still counts.
    _cv.wait_for(lk, timeout, [&] { return _err.find(text) != std::string::npos || _err_closed; });
    return _err.find(text) != std::string::npos;
}

std::optional<std::string> ChildProcess::wait_for_err_line(const std::string& text,
                                                           std::chrono::milliseconds timeout) {
    std::unique_lock lk(_m);
    std::optional<std::string> line;
    // The predicate runs under _m and leaves its latest result in `line`, so after a time-out
    // `line` is empty.
    _cv.wait_for(lk, timeout, [&] {
        line = line_with(_err, text, _err_closed);
        return line.has_value() || _err_closed;
    });
    return line;
}

std::string ChildProcess::out() const {
    std::lock_guard lk(_m);
    return _out;
}

std::string ChildProcess::err() const {
    std::lock_guard lk(_m);
    return _err;
}

bool ChildProcess::_wait_ended(std::chrono::milliseconds timeout) {
    return posix::wait_until_ended(_pid, _pidfd, Clock::now() + timeout);
}

void ChildProcess::_reap() {
    const std::optional<posix::Reaped> reaped = posix::reap(_pid);
    if (!reaped) return;
    _status = reaped->status;
    _cpu = CpuTime{reaped->cpu_user_s, reaped->cpu_system_s};
}

void ChildProcess::_drain() {
    pollfd fds[3] = {
        {_out_fd.get(), POLLIN, 0}, {_err_fd.get(), POLLIN, 0}, {_wake_read_fd.get(), POLLIN, 0}};
    bool open[2] = {true, true};
    char buf[4096];
    while (open[0] || open[1]) {
        const int r = ::poll(fds, 3, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A wake-up ends the loop at once, even if the pipes still hold data.
        if (fds[2].revents != 0) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read as well, because bytes may remain in the pipe; only a read of 0 or
            // a real error marks the stream closed.
            if (!open[i] || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            {
                // Held for the append only, not during poll or read, so out() and err() never wait
                // on a quiet child.
                std::lock_guard lk(_m);
                if (n > 0) {
                    (i == 0 ? _out : _err).append(buf, static_cast<std::size_t>(n));
                } else {
                    (i == 0 ? _out_closed : _err_closed) = true;
                    open[i] = false;
                    fds[i].fd = -1;  // poll skips it from now on
                }
            }
            _cv.notify_all();
        }
    }
    {
        std::lock_guard lk(_m);
        // Also covers the early exits from the loop, after which nothing more will arrive and
        // waiters must not sleep on.
        _out_closed = _err_closed = true;
    }
    _cv.notify_all();
}

}  // namespace qv::test
