/*
 * Runs a test again in fresh namespaces through `unshare`, and joins further network namespaces to
 * it with veth pairs. enter_private_network() is reached twice for a test: the first process
 * starts the same binary with a marker in its environment, and the marker makes the second call
 * return `inside`. NetNamespace keeps its namespace alive with a sleeping child and names it to
 * `ip` and nsenter by that child's pid.
 */
#include "testsupport/PrivateNetwork.h"

#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace qv::test {

using namespace std::chrono_literals;

namespace {

// Marks the inner run. Without it the child would start yet another child.
constexpr const char* INSIDE_ENV = "QV_PRIVATE_NETWORK";

std::string self_path() {
    std::array<char, 4096> buf{};
    // readlink writes no terminator, so the length comes from its result; a failure gives an empty
    // string.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

void print_test_lines(const std::string& output) {
    std::istringstream in(output);
    std::string line;
    // A line such as "[       OK ] A.b" is dropped and "took 12 ms" is kept. A line of the test's
    // own that starts with '[' is dropped too.
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '[' && line.rfind("Note: Google Test filter", 0) != 0 &&
            line.rfind("Running main()", 0) != 0)
            std::cout << line << "\n";
    std::cout << std::flush;
}

bool run_command(const std::vector<std::string>& argv, std::string* log) {
    ChildProcess c(argv);
    if (!c.started()) {
        if (log) *log += argv[0] + ": " + c.start_error() + "\n";
        return false;
    }
    // No exit code within 30 s counts as failure; the output so far is logged either way.
    const auto code = c.wait_exit(30s);
    if (log) *log += c.out() + c.err();
    return code && *code == 0;
}

PrivateNetworkEntry enter_private_network(const std::string& gtest_filter) {
    PrivateNetworkEntry e;
    if (const char* in = std::getenv(INSIDE_ENV); in && std::string(in) == "1") {
        e.kind = PrivateNetworkEntry::inside;
        e.ok = run_command({"ip", "link", "set", "lo", "up"}, &e.output);
        return e;
    }
    if (::geteuid() != 0) {
        e.output = "needs root to make network namespaces";
        return e;
    }
    ChildProcess child({"unshare", "--net", "--mount", "--uts", "--fork", "--kill-child", "--", self_path(),
                        "--gtest_filter=" + gtest_filter},
                       {std::string(INSIDE_ENV) + "=1"});
    e.kind = PrivateNetworkEntry::ran;
    if (!child.started()) {
        e.output = "unshare: " + child.start_error();
        return e;
    }
    const auto code = child.wait_exit(280s);
    // GoogleTest can also exit with 0 when the filter matches nothing, so the summary must report
    // a passed test as well.
    e.output = child.out() + child.err();
    // A test that skipped itself inside is a skip, not a pass.
    e.ok = code && *code == 0 && e.output.find("[  SKIPPED ]") == std::string::npos &&
           e.output.find("[  PASSED  ] 1 test") != std::string::npos;
    if (!code) e.output += "\n(the run in the private network did not end)";
    return e;
}

// Call this only inside the private namespaces: both the host name and the mount change whatever
// namespace the caller is in.
bool set_host_name(const std::string& name, const std::string& address) {
    if (::sethostname(name.data(), name.size()) != 0) return false;
    char tmpl[] = "/tmp/qv-hosts-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return false;
    ::close(fd);
    {
        std::ofstream out(tmpl);
        out << "127.0.0.1 localhost\n" << address << " " << name << "\n";
    }
    // Covers /etc/hosts in this mount namespace; the file underneath keeps its content.
    const bool ok = ::mount(tmpl, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(tmpl);  // the mount keeps the file alive
    return ok;
}

NetNamespace::NetNamespace() {
    // The sleep bounds the namespace's life to an hour.
    _holder = std::make_unique<ChildProcess>(
        std::vector<std::string>{"unshare", "--net", "--fork", "--kill-child", "--", "sleep", "3600"});
    if (!_holder->started()) return;
    _pid = _holder->pid();
    // Ready once its loopback can be brought up from outside.
    for (int i = 0; i < 100; ++i) {
        std::string log;
        if (run({"ip", "link", "set", "lo", "up"}, &log)) return;
        if (_holder->wait_exit(20ms)) break;
    }
    // Reached when the holder ended or the tries ran out; 0 makes ok() false.
    _pid = 0;
}

NetNamespace::~NetNamespace() = default;

std::vector<std::string> NetNamespace::enter() const {
    return {"nsenter", "--target", std::to_string(_pid), "--net"};
}

// With _pid 4242, {"ip", "addr"} becomes `nsenter --target 4242 --net ip addr`. Files are still
// the caller's, since only the network namespace is entered.
bool NetNamespace::run(const std::vector<std::string>& argv, std::string* log) const {
    std::vector<std::string> full = enter();
    full.insert(full.end(), argv.begin(), argv.end());
    return run_command(full, log);
}

bool NetNamespace::link(const std::string& here, const std::string& here_cidr, const std::string& there,
                        const std::vector<std::string>& there_cidrs, std::string* log) const {
    // `netns` creates the far end directly in the other namespace, so it is configured through
    // run() and the near end through run_command().
    bool ok = run_command({"ip", "link", "add", here, "type", "veth", "peer", "name", there, "netns",
                           std::to_string(_pid)},
                          log) &&
              run_command({"ip", "addr", "add", here_cidr, "dev", here}, log) &&
              run_command({"ip", "link", "set", here, "up"}, log);
    for (const std::string& c : there_cidrs) ok = ok && run({"ip", "addr", "add", c, "dev", there}, log);
    return ok && run({"ip", "link", "set", there, "up"}, log);
}

}  // namespace qv::test
