#pragma once
// Runs the simulator executable as a child process for the tests: waits
// (with a deadline) for its "phone-sim ready:" line, keeps draining its
// standard error on a thread of its own so the child never blocks on a
// full pipe, and ends it with a signal or waits for it to end by itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::sim::test {

inline std::string sim_path() {
    if (const char* env = std::getenv("QV_PHONE_SIM")) return env;
    return QV_PHONE_SIM_PATH;
}

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv_s = {sim_path()};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        _err_fd = fds[0];
        _reader = std::thread([this] { _drain(); });
    }

    ~SimProcess() {
        if (_pid > 0 && !_exit_code) {
            ::kill(_pid, SIGKILL);
            int st = 0;
            ::waitpid(_pid, &st, 0);
        }
        if (_reader.joinable()) _reader.join();
        if (_err_fd >= 0) ::close(_err_fd);
    }

    bool spawned() const { return _pid > 0; }

    // Waits for the ready line; true once it came, with the ports parsed.
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        return wait_for_text("phone-sim ready:", timeout) && _parse_ports();
    }

    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout) {
        std::unique_lock lk(_m);
        return _cv.wait_for(lk, timeout, [&] { return _err.find(text) != std::string::npos || _eof; }) &&
               _err.find(text) != std::string::npos;
    }

    std::string stderr_text() {
        std::lock_guard lk(_m);
        return _err;
    }

    int stream_port() const { return _stream_port; }
    int control_port() const { return _control_port; }

    void signal(int sig) {
        if (_pid > 0) ::kill(_pid, sig);
    }

    // The exit status once the child ended within the timeout; -(signal) when it was killed.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        if (_exit_code || _pid <= 0) return _exit_code;
        // A pidfd becomes readable when the child ends, so the wait has a
        // real deadline instead of a polling loop.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, _pid, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
            ::close(pidfd);
            if (r <= 0) return std::nullopt;
        }
        int st = 0;
        if (::waitpid(_pid, &st, pidfd >= 0 ? 0 : WNOHANG) != _pid) return std::nullopt;
        _exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        // Let the reader take the last bytes the child wrote.
        std::unique_lock lk(_m);
        _cv.wait_for(lk, timeout, [&] { return _eof; });
        return _exit_code;
    }

private:
    void _drain() {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(_err_fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lk(_m);
            if (n <= 0) {
                _eof = true;
                _cv.notify_all();
                return;
            }
            _err.append(buf, static_cast<std::size_t>(n));
            _cv.notify_all();
        }
    }

    bool _parse_ports() {
        std::lock_guard lk(_m);
        std::smatch m;
        static const std::regex re(R"(stream_port=(\d+) control_port=(\d+))");
        if (!std::regex_search(_err, m, re)) return false;
        _stream_port = std::stoi(m[1]);
        _control_port = std::stoi(m[2]);
        return true;
    }

    pid_t _pid = -1;
    int _err_fd = -1;
    std::thread _reader;
    std::mutex _m;
    std::condition_variable _cv;
    std::string _err;
    bool _eof = false;
    std::optional<int> _exit_code;
    int _stream_port = 0;
    int _control_port = 0;
};

}  // namespace qv::sim::test
