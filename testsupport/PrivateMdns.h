#pragma once
// An mDNS daemon of the test's own, for a test that already runs in a
// private network and mount namespace (QV_RUN_IN_PRIVATE_NETWORK): a
// D-Bus system bus on a socket in a temporary directory, and avahi-daemon
// on a veth pair that exists only in this namespace (10.78.0.1/24), so
// nothing it announces or asks leaves it. This process's
// DBUS_SYSTEM_BUS_ADDRESS points at the bus, so Avahi clients made here
// (and children started later) talk to this daemon.
//
// Threads: the test's thread.
#include <memory>
#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

namespace qv::test {

class PrivateMdns {
public:
    PrivateMdns();
    ~PrivateMdns();
    PrivateMdns(const PrivateMdns&) = delete;
    PrivateMdns& operator=(const PrivateMdns&) = delete;

    bool ok() const { return _ok; }
    const std::string& log() const { return _log; }
    // The daemon's address on its link, where published services resolve.
    static constexpr const char* ADDRESS = "10.78.0.1";

private:
    TempDir _dir{"qv-mdns"};
    std::unique_ptr<ChildProcess> _bus;
    std::unique_ptr<ChildProcess> _avahi;
    std::string _log;
    bool _ok = false;
};

}  // namespace qv::test
