/*
 * Brings up a D-Bus system bus and an avahi-daemon as child processes on a veth pair made with
 * `ip`. The constructor goes in strict order: link, configuration files, bus, tmpfs mount, Avahi.
 * The first step that fails returns with _ok still false and _log holding what was gathered, so a
 * caller checks ok() before using the daemon.
 */
#include "testsupport/PrivateMdns.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "testsupport/PrivateNetwork.h"

namespace qv::test {

using namespace std::chrono_literals;

PrivateMdns::PrivateMdns() {
    const std::string d = _dir.path().string();
    // The chain stops at the first command that fails. Both ends are set up because a veth end has
    // no carrier while its peer is down.
    bool ok =
        run_command({"ip", "link", "add", "qvmdns0", "type", "veth", "peer", "name", "qvmdns1"}, &_log) &&
        run_command({"ip", "link", "set", "qvmdns0", "multicast", "on"}, &_log) &&
        run_command({"ip", "addr", "add", std::string(ADDRESS) + "/24", "dev", "qvmdns0"}, &_log) &&
        run_command({"ip", "link", "set", "qvmdns0", "up"}, &_log) &&
        run_command({"ip", "link", "set", "qvmdns1", "up"}, &_log);
    if (!ok) return;
    {
        // The block closes both streams, so the files are complete on disk before a daemon reads
        // them.
        std::ofstream bus(d + "/bus.conf");
        bus << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path="
            << d
            << "/system_bus</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        std::ofstream avahi(d + "/avahi.conf");
        avahi << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=qvmdns0\nenable-dbus=yes\n"
                 "ratelimit-interval-usec=0\n[wide-area]\nenable-wide-area=no\n"
                 "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    }
    // Set before avahi-daemon starts, which finds its system bus through this variable.
    const std::string address = "unix:path=" + d + "/system_bus";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    _bus = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + d + "/bus.conf", "--nofork", "--nopidfile", "--print-address"});
    // Ready once it prints the address it listens on.
    if (!_bus->started()) {
        _log += "dbus-daemon: " + _bus->start_error();
        return;
    }
    // At most 200 waits of 25 ms, about 5 s. An early exit and a time-out both end at the second
    // search below.
    for (int i = 0; i < 200 && _bus->out().find("unix:") == std::string::npos; ++i)
        if (_bus->wait_exit(25ms)) break;
    if (_bus->out().find("unix:") == std::string::npos) {
        _log += "dbus-daemon did not start: " + _bus->err();
        return;
    }
    // The daemon keeps its pid file and socket under /run/avahi-daemon: a
    // directory of this mount namespace's own.
    ::mkdir("/run/avahi-daemon", 0755);
    // The result of mkdir is not checked: an existing directory will do, and without one this
    // mount fails and is reported.
    if (::mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, nullptr) != 0) {
        _log += "cannot mount /run/avahi-daemon";
        return;
    }
    _avahi = std::make_unique<ChildProcess>(std::vector<std::string>{"avahi-daemon", "-f", d + "/avahi.conf",
                                                                     "--no-drop-root", "--no-chroot",
                                                                     "--no-proc-title", "--no-rlimits"});
    if (!_avahi->wait_for_err("Server startup complete", 20s)) {
        _log += "avahi-daemon did not start: " + _avahi->err();
        return;
    }
    _ok = true;
}

PrivateMdns::~PrivateMdns() {
    // Avahi is a client of the bus, so it goes first. The unmount comes last, as a mount with open
    // files is busy.
    _avahi.reset();
    _bus.reset();
    ::umount("/run/avahi-daemon");
}

}  // namespace qv::test
