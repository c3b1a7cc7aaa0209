#pragma once
// Private networks for tests that must bind real ports (UDP 8799), sweep a
// /24 network or reach the USB-tether addresses without touching anything
// outside this machine's loopback.
//
// enter_private_network() runs the calling test again, in a child of this
// test binary started under `unshare` with network, mount and UTS
// namespaces of its own: inside, only a loopback interface exists (brought
// up here), nothing the test binds is seen from outside, and nothing it
// sends leaves. Needs root (CI runs as root).
//
// NetNamespace is a further namespace (a "LAN" beside the test's own),
// held by a child for as long as the object lives; veth pairs join the two.
//
// Threads: the test's thread.
#include <memory>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"

namespace qv::test {

struct PrivateNetworkEntry {
    enum Kind { inside, ran, unavailable } kind = unavailable;
    bool ok = false;     // ran: the child passed
    std::string output;  // ran: its output; unavailable: why
};

// Inside already: brings loopback up and returns `inside`. Otherwise runs
// this binary with `--gtest_filter=<gtest_filter>` in fresh namespaces,
// waits for it and returns `ran` with its outcome, or `unavailable` when
// this process may not make namespaces (not root).
PrivateNetworkEntry enter_private_network(const std::string& gtest_filter);

// Writes the lines of a run's output that the test itself printed (not
// GoogleTest's own) to standard output, so figures a test reports show.
void print_test_lines(const std::string& output);

// Runs a command to its end (up to 30 s); true when it exited 0. Its output
// is appended to `log` when given.
bool run_command(const std::vector<std::string>& argv, std::string* log = nullptr);

// Inside a private network: the host name and /etc/hosts of this mount
// namespace, so the host name resolves to `address`.
bool set_host_name(const std::string& name, const std::string& address);

class NetNamespace {
public:
    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool ok() const { return _pid > 0; }
    // The prefix that runs a command inside: nsenter into the network namespace.
    std::vector<std::string> enter() const;
    // Runs a command inside to its end; true when it exited 0.
    bool run(const std::vector<std::string>& argv, std::string* log = nullptr) const;
    // A veth pair: `here` in the calling process's namespace, `there` in
    // this one; both up, with the addresses given (CIDR text).
    bool link(const std::string& here, const std::string& here_cidr, const std::string& there,
              const std::vector<std::string>& there_cidrs, std::string* log = nullptr) const;

private:
    std::unique_ptr<ChildProcess> _holder;
    int _pid = 0;
};

}  // namespace qv::test

// First line of a test that runs in a private network: in the test binary
// as started, it runs the test again inside fresh namespaces and reports
// that run's outcome; inside, it goes on with the test's body.
#define QV_RUN_IN_PRIVATE_NETWORK()                                                                         \
    do {                                                                                                    \
        const auto* qv_info_ = ::testing::UnitTest::GetInstance()->current_test_info();                     \
        const auto qv_entry_ = ::qv::test::enter_private_network(std::string(qv_info_->test_suite_name()) + \
                                                                 "." + qv_info_->name());                   \
        if (qv_entry_.kind == ::qv::test::PrivateNetworkEntry::inside) break;                               \
        if (qv_entry_.kind == ::qv::test::PrivateNetworkEntry::unavailable)                                 \
            GTEST_SKIP() << qv_entry_.output;                                                               \
        ::qv::test::print_test_lines(qv_entry_.output);                                                     \
        EXPECT_TRUE(qv_entry_.ok) << qv_entry_.output;                                                      \
        return;                                                                                             \
    } while (false)
