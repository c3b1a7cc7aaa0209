#pragma once
// The project's phone simulator as a real child process: spawned with the
// given options, its standard error drained on a thread of its own (so it
// never blocks on a full pipe), its "phone-sim ready:" line awaited with a
// deadline, and killed and reaped on destruction.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::test {

class PhoneSimProcess {
public:
    PhoneSimProcess(const std::string& path, std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&_pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        _err_fd = fds[0];
        _reader = std::thread([this] { _drain(); });
    }
    ~PhoneSimProcess() {
        kill();
        if (_reader.joinable()) _reader.join();
        if (_err_fd >= 0) ::close(_err_fd);
    }
    PhoneSimProcess(const PhoneSimProcess&) = delete;
    PhoneSimProcess& operator=(const PhoneSimProcess&) = delete;

    // Waits for the ready line and returns the stream port it names, or 0.
    int wait_ready(std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        std::unique_lock lk(_m);
        _cv.wait_for(lk, deadline,
                     [&] { return _err.find("phone-sim ready:") != std::string::npos || _eof; });
        const auto at = _err.find("stream_port=");
        if (_err.find("phone-sim ready:") == std::string::npos || at == std::string::npos) return 0;
        return std::stoi(_err.substr(at + 12));
    }

    // Ends the process at once (as a crash or power loss would) and reaps it.
    void kill() {
        if (_pid <= 0) return;
        ::kill(_pid, SIGKILL);
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
    }

    std::string stderr_text() {
        std::lock_guard lk(_m);
        return _err;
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

    pid_t _pid = -1;
    int _err_fd = -1;
    std::thread _reader;
    std::mutex _m;
    std::condition_variable _cv;
    std::string _err;
    bool _eof = false;
};

}  // namespace qv::test
