/*
 * Starts a program with posix_spawn, its standard output and error each on a pipe that the parent
 * reads. The private pump() does the reading: the waiting methods, drain_for() and the two text
 * getters all go through it, so output gathers in the buffers as a side effect of each. The exit
 * status is collected once, in wait(), and kept for later calls. Nothing here starts a thread or
 * takes a lock, so the output advances only while the test calls in.
 */
#pragma once
// Runs a real child process for tests, with its standard output and error
// captured and a deadline on every wait.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::test {

class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
        int out[2], err[2];
        // O_CLOEXEC keeps the pipe ends out of the child; the copies that dup2 makes as 1 and 2
        // lack the flag and stay open across the exec.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env_store;
        for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
        for (auto& e : extra_env) env_store.push_back(e);
        std::vector<char*> env;
        // Pointers are taken only once env_store is complete, since a growing vector would move
        // its strings and leave them dangling.
        for (auto& e : env_store) env.push_back(e.data());
        env.push_back(nullptr);
        // posix_spawn does not search PATH, so argv must hold at least the program, given as a
        // path.
        if (posix_spawn(&_pid, args[0], &fa, nullptr, args.data(), env.data()) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        _out_fd = out[0];
        _err_fd = err[0];
    }
    ~Child() {
        if (_pid > 0 && !_exited) {
            ::kill(_pid, SIGKILL);
            wait(std::chrono::seconds(5));
        }
        if (_out_fd >= 0) ::close(_out_fd);
        if (_err_fd >= 0) ::close(_err_fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return _pid > 0; }
    // A collected child's pid may be reused by another process, so no signal goes out after the
    // exit is known.
    void signal(int sig) { if (_pid > 0 && !_exited) ::kill(_pid, sig); }

    // Waits for the exit; returns the exit status, or nothing on time-out
    // or death by a signal.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!_exited) {
            // Reading while waiting lets a child blocked on a full pipe go on and exit; the 20 ms
            // also pace the loop.
            pump(20);
            int status = 0;
            pid_t r = ::waitpid(_pid, &status, WNOHANG);
            if (r == _pid) {
                _exited = true;
                _status = status;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        }
        // The child may leave output in the pipes. With 10000 bytes on one, passes read 4096, 4096
        // and 1808, and a fourth finds nothing and ends the loop.
        while (pump(0)) {
        }
        if (WIFEXITED(_status)) return WEXITSTATUS(_status);
        return std::nullopt;
    }

    // Waits until standard error holds `needle`.
    bool wait_for_err(const std::string& needle, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (_err.find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pump(20);
        }
        return true;
    }

    // Keeps reading the child's output for a while (a child whose pipes
    // fill up would block).
    void drain_for(std::chrono::milliseconds d) {
        const auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) pump(10);
    }

    // One pass adds at most 4096 bytes per stream, and the returned reference is to the live
    // buffer, which later calls extend.
    const std::string& out() { pump(0); return _out; }
    const std::string& err() { pump(0); return _err; }

private:
    // Reads whatever is available; returns true when something was read.
    bool pump(int timeout_ms) {
        pollfd fds[2] = {{_out_fd, POLLIN, 0}, {_err_fd, POLLIN, 0}};
        if (::poll(fds, 2, timeout_ms) <= 0) return false;
        bool any = false;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            // A closed write end reports POLLHUP, perhaps with data still unread; at the end of
            // file read() gives 0, which does not count as something read.
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? _out : _err).append(buf, static_cast<std::size_t>(n));
                    any = true;
                }
            }
        }
        return any;
    }

    pid_t _pid = -1;
    int _out_fd = -1, _err_fd = -1;
    bool _exited = false;
    // Raw word from waitpid, meaningful only once _exited is true.
    int _status = 0;
    std::string _out, _err;
};

}  // namespace qv::test
