// The beacon listener on 127.0.0.1 and a free port, fed by real UDP
// datagrams from the same machine: what runs the same on every system
// (Winsock under Wine included), with no private network needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "discovery/WebcamBrowser.h"
#include "net/UdpSocket.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The span points into the string's own buffer and copies nothing, so the string must outlive the
// call that reads it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The callback writes last and the waiting test reads it, both under m. The callback keeps a
// pointer to this object, so each case declares it before the browser that holds the callback.
struct Snapshots {
    std::mutex m;
    std::condition_variable cv;
    std::vector<DiscoveredPhone> last;

    WebcamBrowser::ChangeCallback callback() {
        return [this](const std::vector<DiscoveredPhone>& s) {
            std::lock_guard lk(m);
            last = s;
            cv.notify_all();
        };
    }
    // The predicate is checked before the first sleep, so a snapshot that arrived before this call
    // counts too. The result is false after 10 seconds without the name.
    bool wait_for_name(const std::string& name) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 10s, [&] {
            return std::any_of(last.begin(), last.end(),
                               [&](const DiscoveredPhone& p) { return p.name == name; });
        });
    }
};

// Sent after a case's datagrams: once it shows, the listener has handled
// everything before it (one socket, one sender, in order).
const std::string MARKER = R"({"magic":"ZT6W","name":"zz marker","ip":"10.9.9.9"})";

TEST(BeaconLoopback, DatagramsFromThisMachineBecomeTheRegistry) {
    struct Case {
        const char* label;
        std::vector<std::string> datagrams;
        std::vector<DiscoveredPhone> registry;
    };
    // In the last case Bravo is sent first, yet alpha comes first: the order ignores case, as 'B'
    // sorts before 'a' by byte value. Neither datagram has a port, so both phones get 8787 and
    // 8788.
    const Case cases[] = {
        {"NamedAddressAndPorts",
         {R"({"magic":"ZT6W","ip":"192.168.1.20","name":"Pixel","port":8554,"ctrl":9000})"},
         {{"Pixel", "192.168.1.20", 8554, 9000}}},
        {"BrokenDatagramsAreDropped",
         {R"({"magic":"zt6w","ip":"192.168.1.20"})", "not json", R"([1,2])",
          R"({"magic":"ZT6W","ip":"192.168.1.20","port":"word"})",
          R"({"magic":"ZT6W","ip":"192.168.1.20","pad":")" + std::string(5000, 'p') + "\"}"},
         {}},
        {"TwoPhonesSortedByName",
         {R"({"magic":"ZT6W","ip":"192.168.1.21","name":"Bravo"})",
          R"({"magic":"ZT6W","ip":"192.168.1.20","name":"alpha"})"},
         {{"alpha", "192.168.1.20", 8787, 8788}, {"Bravo", "192.168.1.21", 8787, 8788}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Snapshots snapshots;
        DiscoveryOptions o;
        o.beacon_address = "127.0.0.1";
        // Port 0 lets the system pick a free port; the senders below read the real one back from
        // beacon_port().
        o.beacon_port = 0;
        // With scan and mDNS off, the datagrams are the one source of entries.
        o.scan = false;
        o.mdns = false;
        auto browser = std::make_shared<WebcamBrowser>(snapshots.callback(), o);
        browser->start();
        ASSERT_EQ(browser->error(), std::nullopt);
        ASSERT_GT(browser->beacon_port(), 0);
        auto sender = UdpSocket::bind("127.0.0.1", 0);
        ASSERT_TRUE(sender.ok) << sender.message;
        for (const std::string& d : c.datagrams)
            ASSERT_TRUE(sender.socket.send_to("127.0.0.1", browser->beacon_port(), bytes_of(d)).ok);
        ASSERT_TRUE(sender.socket.send_to("127.0.0.1", browser->beacon_port(), bytes_of(MARKER)).ok);
        ASSERT_TRUE(snapshots.wait_for_name("zz marker"));
        std::vector<DiscoveredPhone> got = browser->phones();
        // The marker is a registry entry like the others and has to go before comparing; for the
        // broken datagrams this leaves an empty list.
        std::erase_if(got, [](const DiscoveredPhone& p) { return p.name == "zz marker"; });
        EXPECT_EQ(got, c.registry);
        browser->stop();
    }
}

}  // namespace
}  // namespace qv
