// Probes against real loopback listeners; the USB probes and the LAN scan
// inside private networks, where the tether addresses and a /24 of test
// addresses exist only for the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "discovery/DiscoveryConstants.h"
#include "discovery/Probes.h"
#include "discovery/WebcamBrowser.h"
#include "net/TcpListener.h"
#include "net/UdpSocket.h"
#include "testsupport/PhoneSimProcess.h"
#include "testsupport/PrivateNetwork.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listener that answers each connection with `first` in one segment,
// then holds the connection open until the prober hangs up.
class Peer {
public:
    Peer(const std::string& address, int port, std::string first) : _first(std::move(first)) {
        auto l = TcpListener::listen(address, port);
        EXPECT_TRUE(l.ok) << address << ":" << port << " " << l.message;
        _listener = std::make_shared<TcpListener>(std::move(l.listener));
        _thread = std::thread([this] {
            while (!_stop.load()) {
                auto a = _listener->accept(100ms);
                if (!a.ok) continue;
                ++_accepted;
                if (!_first.empty())
                    (void)a.connection.send_all(
                        {reinterpret_cast<const std::uint8_t*>(_first.data()), _first.size()});
                a.connection.set_read_timeout(3s);
                std::uint8_t b[16];
                (void)a.connection.recv_some(b);  // until the probe closes
            }
        });
    }
    ~Peer() {
        _stop = true;
        _listener->shutdown();
        _thread.join();
    }
    int port() const { return _listener->port(); }
    int accepted() const { return _accepted.load(); }

private:
    std::string _first;
    std::shared_ptr<TcpListener> _listener;
    std::atomic<bool> _stop{false};
    std::atomic<int> _accepted{0};
    std::thread _thread;
};

int dead_port() {
    auto l = TcpListener::listen("127.0.0.1", 0);
    return l.listener.port();  // closed as `l` goes
}

TEST(Probe, OnlyTheMagicInTheFirstReadIsAPhone) {
    struct Case {
        const char* label;
        std::string first;
        bool phone;
    };
    const Case cases[] = {
        {"Magic", "ZT6S", true},
        {"MagicAndTheRestOfTheHandshake", std::string("ZT6S\x01\x00\x05\x00\x02\xD0", 10), true},
        {"Silence", "", false},
        {"OtherBytes", "HTTP", false},
        {"TwoMagicBytesOnly", "ZT", false},
        {"MagicInLowerCase", "zt6s", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Peer peer("127.0.0.3", 0, c.first);
        const auto t0 = Clock::now();
        const auto hit = probe_zt6s("127.0.0.3", peer.port(), 0.3);
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_EQ(hit.has_value(), c.phone);
        if (hit) EXPECT_EQ(*hit, (DiscoveredPhone{"USB phone", "127.0.0.3", peer.port(), peer.port() + 1}));
        EXPECT_EQ(peer.accepted(), 1);
        // Silence costs the read time-out, never more than connect + read.
        EXPECT_LT(took, 2 * 0.3 + 1.0);
    }
    EXPECT_FALSE(probe_zt6s("127.0.0.3", dead_port(), 0.3));  // refused
    EXPECT_FALSE(probe_zt6s("127.0.0.3", 0, 0.3));
    EXPECT_FALSE(probe_zt6s("127.0.0.3", 70000, 0.3));
}

TEST(SubnetHosts, TheOther253AddressesOfTheSlash24) {
    const auto h = _subnet_hosts("10.0.0.7");
    ASSERT_EQ(h.size(), 253u);
    EXPECT_EQ(h.front(), "10.0.0.1");
    EXPECT_EQ(h[5], "10.0.0.6");
    EXPECT_EQ(h[6], "10.0.0.8");
    EXPECT_EQ(h.back(), "10.0.0.254");
    EXPECT_EQ(_subnet_hosts("192.168.1.254").back(), "192.168.1.253");
    EXPECT_EQ(_subnet_hosts("192.168.1.0").size(), 254u);  // nothing to leave out
    for (const char* bad : {"10.0.0", "10.0.0.7.1", "", "a.b.c.d", "300.0.0.1", "10..0.7"})
        EXPECT_TRUE(_subnet_hosts(bad).empty()) << bad;
}

TEST(UsbProbes, LoopbackFirstThenTetherAddressesWithTheirNames) {
    QV_RUN_IN_PRIVATE_NETWORK();
    std::string log;
    ASSERT_TRUE(test::run_command({"ip", "addr", "add", "192.168.42.129/32", "dev", "lo"}, &log)) << log;
    // The real addresses and ports: in this network only these answer, and
    // the other tether addresses have no route at all.
    Peer usb("127.0.0.1", 8787, "ZT6S");
    Peer tether_same_port("192.168.42.129", 8787, "ZT6S");
    Peer tether_other("192.168.42.129", 1935, "ZT6S");
    Peer not_a_phone("127.0.0.1", 8554, "NOPE");

    const auto hits = probe_usb_paths();
    const std::vector<DiscoveredPhone> want = {
        {"USB phone", "127.0.0.1", 8787, 8788},
        {"USB tether phone", "192.168.42.129", 8787, 8788},
        {"USB tether phone", "192.168.42.129", 1935, 1936},
    };
    EXPECT_EQ(hits, want);
    EXPECT_EQ(probe_usb_localhost(), std::vector<DiscoveredPhone>{want[0]});

    // In the registry, the two tether hits share a host: the later stays.
    auto browser = std::make_shared<WebcamBrowser>(nullptr, DiscoveryOptions{});
    EXPECT_EQ(browser->scan_usb(), 3);
    EXPECT_EQ(browser->phones(), (std::vector<DiscoveredPhone>{want[0], want[2]}));
}

TEST(LanScan, ASecondScanWhileOneRunsReturnsAtOnce) {
    // Every address here is loopback: the USB part probes a silent listener
    // (it costs the read time-out) and a tether stand-in that refuses.
    Peer silent("127.0.0.1", 0, "");
    DiscoveryOptions o;
    o.mdns = false;
    o.usb.tether_hosts = {"127.0.0.251"};
    o.usb.loopback_timeout_s = 1.5;
    o.local_ipv4s = [] { return std::vector<std::string>{}; };
    auto browser = std::make_shared<WebcamBrowser>(nullptr, o);
    std::atomic<int> first{-1};
    std::thread t([&] { first = browser->scan_lan({silent.port()}); });
    const auto deadline = Clock::now() + 10s;
    while (!browser->scanning() && Clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(browser->scanning());
    EXPECT_EQ(browser->scan_lan({silent.port()}), 0);
    EXPECT_EQ(browser->error(), std::nullopt);  // the second changed nothing
    t.join();
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(browser->error(), NO_PHONE_FOUND_TEXT);
    EXPECT_FALSE(browser->scanning());

    // With scanning off, nothing is probed at all.
    o.scan = false;
    auto off = std::make_shared<WebcamBrowser>(nullptr, o);
    const int before = silent.accepted();
    EXPECT_EQ(off->scan_lan({silent.port()}), 0);
    EXPECT_EQ(silent.accepted(), before);
    EXPECT_EQ(off->error(), std::nullopt);
}

TEST(LanScan, AMachineWithoutNetworkStillProbesLoopback) {
    QV_RUN_IN_PRIVATE_NETWORK();
    EXPECT_TRUE(_local_ipv4s().empty());
    Peer usb("127.0.0.1", 8787, "ZT6S");
    DiscoveryOptions o;
    o.mdns = false;
    auto browser = std::make_shared<WebcamBrowser>(nullptr, o);
    EXPECT_EQ(browser->scan_lan(), 1);
    EXPECT_EQ(browser->phones(), (std::vector<DiscoveredPhone>{{"USB phone", "127.0.0.1", 8787, 8788}}));
    EXPECT_EQ(browser->error(), std::nullopt);
}

// The PC at 10.77.0.1 on a veth link to a LAN namespace where three phone
// simulators listen, each on another default port; the other 250 addresses
// of the /24 do not exist, so their probes wait out the connect time-out.
TEST(LanScan, FindsEverySimulatorOnTheSlash24) {
    QV_RUN_IN_PRIVATE_NETWORK();
    ASSERT_TRUE(test::set_host_name("qv-scan-pc", "10.77.0.1"));
    test::NetNamespace lan;
    ASSERT_TRUE(lan.ok());
    std::string log;
    ASSERT_TRUE(lan.link("qvpc0", "10.77.0.1/24", "qvlan0",
                         {"10.77.0.20/24", "10.77.0.140/24", "10.77.0.254/24"}, &log))
        << log;
    // Nothing leaves this network: there is no route beyond the test /24.
    EXPECT_FALSE(UdpSocket::local_address_toward("1.1.1.1", 80));
    EXPECT_EQ(_local_ipv4s(), std::vector<std::string>{"10.77.0.1"});

    struct Sim {
        std::string host;
        int port;
    };
    const Sim sims[] = {{"10.77.0.20", 8787}, {"10.77.0.140", 8554}, {"10.77.0.254", 1935}};
    std::vector<std::unique_ptr<test::PhoneSimProcess>> running;
    for (const Sim& s : sims) {
        test::PhoneSimOptions so;
        so.host = s.host;
        so.port = s.port;
        so.extra = {"--no-beacon", "--quiet", "--no-audio", "--width", "64", "--height", "64", "--fps", "5"};
        so.prefix = lan.enter();
        running.push_back(std::make_unique<test::PhoneSimProcess>(so));
        ASSERT_TRUE(running.back()->wait_ready()) << running.back()->err();
    }

    DiscoveryOptions o;
    o.mdns = false;
    auto browser = std::make_shared<WebcamBrowser>(nullptr, o);
    const auto t0 = Clock::now();
    const int found = browser->scan_lan();
    const double wall_s = std::chrono::duration<double>(Clock::now() - t0).count();

    EXPECT_EQ(found, 3);
    EXPECT_EQ(browser->phones(),
              (std::vector<DiscoveredPhone>{{"Phone 10.77.0.140", "10.77.0.140", 8554, 8555},
                                            {"Phone 10.77.0.20", "10.77.0.20", 8787, 8788},
                                            {"Phone 10.77.0.254", "10.77.0.254", 1935, 1936}}));
    EXPECT_EQ(browser->error(), std::nullopt);
    // 253 hosts x 3 ports, 64 at a time, each unanswered one waiting 0.35 s.
    const int probes = 253 * 3;
    const double bound_s = std::ceil(probes / 64.0) * 0.35;
    std::cout << "LAN scan: " << probes << " probes, 64 in flight, 0.35 s each: wall " << wall_s
              << " s, bound " << bound_s << " s (" << (wall_s / bound_s) << " of it)\n";
    RecordProperty("scan_wall_s", std::to_string(wall_s));
    RecordProperty("scan_bound_s", std::to_string(bound_s));
}

}  // namespace
}  // namespace qv
