/*
 * Forks and execs a child program with a core mask, polls the file that takes its standard error
 * for a ready line, and ends it with signals. start() sets _pid and _err_path, on which the rest
 * depends: wait_ready() rereads the file while watching for the child's exit, cpu_s() reads its
 * /proc entry, and stop() signals and reaps it. A _pid of -1 means there is no child to signal, so
 * stop() may run again from the destructor.
 */
#include "bench/onair_scale/SimProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace qv::bench {

namespace {

// Polls with WNOHANG because waitpid has no timeout. An error also counts as done, since nothing
// is left to reap; false makes stop() go on to SIGKILL.
bool reap(pid_t pid, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (true) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || r < 0) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

SimProcess::~SimProcess() { stop(); }

bool SimProcess::start(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<int>& cores, const std::string& err_path, std::string* message) {
    _err_path = err_path;
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers point into argv_s, which must not change before execv. Both are built before
    // the fork because the child may not allocate.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (message) *message = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal will come; the changed parent pid
        // reveals that.
        if (::getppid() != parent) ::_exit(127);
        ::sched_setaffinity(0, sizeof set, &set);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        if (err >= 0) ::dup2(err, 2);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // Only the fork is known to have worked: a failed exec exits with 127 and surfaces in
    // wait_ready().
    _pid = pid;
    return true;
}

bool SimProcess::wait_ready(double timeout_s, std::string* message) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    const std::regex rx("phone-sim ready:.*stream_port=(\\d+)");
    while (std::chrono::steady_clock::now() < end) {
        std::smatch m;
        const std::string text = stderr_text();
        if (std::regex_search(text, m, rx)) {
            _port = std::stoi(m[1]);
            return true;
        }
        int status = 0;
        if (::waitpid(_pid, &status, WNOHANG) == _pid) {
            // This waitpid has reaped the child, so its pid may be reused and stop() must not
            // signal it.
            _pid = -1;
            if (message) *message = "simulator ended: " + text;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (message) *message = "simulator not ready: " + stderr_text();
    return false;
}

void SimProcess::stop() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGTERM);
    if (!reap(_pid, std::chrono::seconds(3))) {
        ::kill(_pid, SIGKILL);
        reap(_pid, std::chrono::seconds(3));
    }
    _pid = -1;
}

std::string SimProcess::stderr_text() const {
    std::ifstream in(_err_path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

double SimProcess::cpu_s() const {
    if (_pid <= 0) return -1;
    std::ifstream in("/proc/" + std::to_string(_pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The command name may itself contain spaces or ')', so the last one ends it: in "42 (a) b) S
    // 1", the rest starts at "S".
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields after the command: state is field 3; utime 14, stime 15.
    for (int f = 3; f <= 15 && rest >> field; ++f) {
        if (f == 14) utime = std::stoull(field);
        if (f == 15) stime = std::stoull(field);
    }
    // At 100 ticks per second, utime 250 and stime 50 give 3.0 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace qv::bench
