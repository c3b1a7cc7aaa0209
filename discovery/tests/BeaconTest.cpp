// Beacons: the datagram rules as a pure function, then the listener with
// real UDP sockets inside a private network (so it may bind port 8799 and
// send from LAN addresses that exist only there).
#include <dirent.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "discovery/BeaconParser.h"
#include "discovery/DiscoveryConstants.h"
#include "discovery/WebcamBrowser.h"
#include "discovery/WireText.h"
#include "net/UdpSocket.h"
#include "testsupport/PrivateNetwork.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The span borrows the string's bytes. A temporary such as at_limit + " " works as an argument
// because it lives until the end of the full expression, but a span kept in a variable would
// dangle.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// from is the sender's address, which a real listener would take from the socket. An empty phone
// means that the datagram is dropped as a whole.
struct ParseCase {
    const char* label;
    std::string datagram;
    std::string from;
    std::optional<DiscoveredPhone> phone;
};

class BeaconParse : public ::testing::TestWithParam<ParseCase> {};

// Comparing the optionals checks all fields at once, and it also tells a dropped datagram from a
// phone made up of defaults.
TEST_P(BeaconParse, DatagramGivesThePhoneOrNothing) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(parse_beacon(bytes_of(c.datagram), c.from), c.phone);
}

// This has to stay longer than MAX_NAME_CHARS, or NameCut would no longer show a cut.
const std::string LONG_NAME(200, 'n');

// The cases separate unset from wrong. For the ports, a missing member, 0, null, false or an empty
// list is unset: port becomes 8787 and ctrl becomes port + 1, so port 8554 alone gives 8555. A
// value that is set but is no whole number in range drops the whole datagram: 65536, 8554.5, true,
// [8787]. Digit text and 8554.0 still count as numbers. A bad name is milder, as 42 just gives the
// generic "Phone" name. The "ip" member counts when the sender is on loopback; a LAN sender's own
// address wins over it.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, BeaconParse,
    ::testing::Values(
        ParseCase{"OnlyTheMagic", R"({"magic":"ZT6W"})", "192.168.1.20",
                  DiscoveredPhone{"Phone 192.168.1.20", "192.168.1.20", 8787, 8788}},
        ParseCase{"EveryMember", R"({"magic":"ZT6W","port":8554,"ctrl":9000,"name":"Pixel 8","x":[1]})",
                  "10.0.0.5", DiscoveredPhone{"Pixel 8", "10.0.0.5", 8554, 9000}},
        ParseCase{"UnsetMembersTakeTheDefaults",
                  R"({"magic":"ZT6W","port":0,"ctrl":null,"name":"","ip":false})", "10.0.0.5",
                  DiscoveredPhone{"Phone 10.0.0.5", "10.0.0.5", 8787, 8788}},
        ParseCase{"FalseAndEmptyListsAreUnset", R"({"magic":"ZT6W","port":false,"ctrl":[],"name":{}})",
                  "10.0.0.5", DiscoveredPhone{"Phone 10.0.0.5", "10.0.0.5", 8787, 8788}},
        ParseCase{"BlanksAroundTheObject", " \r\n\t{\"magic\":\"ZT6W\"}\n ", "10.0.0.5",
                  DiscoveredPhone{"Phone 10.0.0.5", "10.0.0.5", 8787, 8788}},
        ParseCase{"MagicInLowerCase", R"({"magic":"zt6w"})", "10.0.0.5", std::nullopt},
        ParseCase{"MagicMissing", R"({"port":8787})", "10.0.0.5", std::nullopt},
        ParseCase{"MagicNotAString", R"({"magic":1})", "10.0.0.5", std::nullopt},
        ParseCase{"JsonArray", R"([{"magic":"ZT6W"}])", "10.0.0.5", std::nullopt},
        ParseCase{"NotJson", "ZT6W hello", "10.0.0.5", std::nullopt},
        ParseCase{"TruncatedObject", R"({"magic":"ZT6W")", "10.0.0.5", std::nullopt},
        ParseCase{"TextAfterTheObject", R"({"magic":"ZT6W"} x)", "10.0.0.5", std::nullopt},
        ParseCase{"Empty", "", "10.0.0.5", std::nullopt},
        ParseCase{"PortAsDigitText", R"({"magic":"ZT6W","port":"8554"})", "10.0.0.5",
                  DiscoveredPhone{"Phone 10.0.0.5", "10.0.0.5", 8554, 8555}},
        ParseCase{"PortAsWord", R"({"magic":"ZT6W","port":"eighty"})", "10.0.0.5", std::nullopt},
        ParseCase{"PortWholeAsFloat", R"({"magic":"ZT6W","port":8554.0})", "10.0.0.5",
                  DiscoveredPhone{"Phone 10.0.0.5", "10.0.0.5", 8554, 8555}},
        ParseCase{"PortWithAFraction", R"({"magic":"ZT6W","port":8554.5})", "10.0.0.5", std::nullopt},
        ParseCase{"PortHuge", R"({"magic":"ZT6W","port":1e300})", "10.0.0.5", std::nullopt},
        ParseCase{"PortBeyondInt64", R"({"magic":"ZT6W","port":99999999999999999999999})", "10.0.0.5",
                  std::nullopt},
        ParseCase{"PortAboveTheRange", R"({"magic":"ZT6W","port":65536})", "10.0.0.5", std::nullopt},
        ParseCase{"PortNegative", R"({"magic":"ZT6W","port":-8787})", "10.0.0.5", std::nullopt},
        ParseCase{"PortTrue", R"({"magic":"ZT6W","port":true})", "10.0.0.5", std::nullopt},
        ParseCase{"PortAList", R"({"magic":"ZT6W","port":[8787]})", "10.0.0.5", std::nullopt},
        ParseCase{"CtrlOutOfRange", R"({"magic":"ZT6W","ctrl":70000})", "10.0.0.5", std::nullopt},
        ParseCase{"CtrlAsText", R"({"magic":"ZT6W","ctrl":" 9001 "})", "10.0.0.5",
                  DiscoveredPhone{"Phone 10.0.0.5", "10.0.0.5", 8787, 9001}},
        ParseCase{"NameCut", R"({"magic":"ZT6W","name":")" + LONG_NAME + R"("})", "10.0.0.5",
                  DiscoveredPhone{std::string(MAX_NAME_CHARS, 'n'), "10.0.0.5", 8787, 8788}},
        ParseCase{"NameNotAString", R"({"magic":"ZT6W","name":42})", "10.0.0.5",
                  DiscoveredPhone{"Phone 10.0.0.5", "10.0.0.5", 8787, 8788}},
        ParseCase{"BytesThatAreNotUtf8AreLeftOut", "{\"magic\":\"ZT6W\",\"name\":\"Cam\xFF\xC3\xA9ra\"}",
                  "10.0.0.5", DiscoveredPhone{"Cam\xC3\xA9ra", "10.0.0.5", 8787, 8788}},
        ParseCase{"LoopbackSenderTakesTheTrimmedIp", R"({"magic":"ZT6W","ip":"  192.168.1.30 "})",
                  "127.0.0.1", DiscoveredPhone{"Phone 127.0.0.1", "192.168.1.30", 8787, 8788}},
        ParseCase{"LoopbackSenderWithBlankIp", R"({"magic":"ZT6W","ip":"   "})", "127.0.0.3",
                  DiscoveredPhone{"Phone 127.0.0.3", "127.0.0.3", 8787, 8788}},
        ParseCase{"LoopbackSenderWithAnIpThatIsNoHost", R"({"magic":"ZT6W","ip":"a b; c"})", "127.0.0.3",
                  DiscoveredPhone{"Phone 127.0.0.3", "127.0.0.3", 8787, 8788}},
        ParseCase{"IpOfALanSenderIsIgnored", R"({"magic":"ZT6W","ip":"10.9.9.9"})", "192.168.1.20",
                  DiscoveredPhone{"Phone 192.168.1.20", "192.168.1.20", 8787, 8788}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BeaconParse, LengthLimitIsInclusive) {
    std::string at_limit = R"({"magic":"ZT6W","pad":")";
    // The opening text is 23 bytes and the closing quote and brace are 2, so the filler is
    // BEACON_MAX_BYTES - 25 and the sum lands exactly on the limit.
    at_limit += std::string(BEACON_MAX_BYTES - at_limit.size() - 2, 'p') + "\"}";
    ASSERT_EQ(at_limit.size(), BEACON_MAX_BYTES);
    EXPECT_TRUE(parse_beacon(bytes_of(at_limit), "10.0.0.5"));
    // Blanks after the object are accepted in a shorter datagram (BlanksAroundTheObject), so the
    // extra length is what makes this one fail.
    EXPECT_FALSE(parse_beacon(bytes_of(at_limit + " "), "10.0.0.5"));
}

// The change callback's snapshots, for waiting on them.
struct Recorder {
    // Guards last and calls, which the callback writes while the test may be waiting on them.
    std::mutex m;
    std::condition_variable cv;
    std::vector<DiscoveredPhone> last;
    // Counts each call, so a needless notification shows up even when its snapshot equals the one
    // before.
    int calls = 0;

    // The returned function holds a bare pointer to this recorder, so the recorder must outlive
    // the browser. The tests get this by declaring the recorder first.
    WebcamBrowser::ChangeCallback callback() {
        return [this](const std::vector<DiscoveredPhone>& s) {
            std::lock_guard lk(m);
            last = s;
            ++calls;
            cv.notify_all();
        };
    }
    // pred runs with m held and must not lock it again. It sees the latest snapshot and is tried
    // before the first sleep, so a change that came before the call is not missed. An entry that
    // appeared and went between two checks is missed.
    bool wait_for(const std::function<bool(const std::vector<DiscoveredPhone>&)>& pred,
                  std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, timeout, [&] { return pred(last); });
    }
    bool wait_for_name(const std::string& name) {
        return wait_for([&](const auto& s) {
            return std::any_of(s.begin(), s.end(), [&](const DiscoveredPhone& p) { return p.name == name; });
        });
    }
};

// A /32 adds this one address and no subnet. Once it is on lo, a socket can bind to it and send as
// if it were that LAN host. This must run inside the private network, or it would change the
// machine's real interface.
bool add_address(const std::string& a, std::string* log) {
    return test::run_command({"ip", "addr", "add", a + "/32", "dev", "lo"}, log);
}

// Binding to from makes the system put that address on the datagram as its source, which is what
// the listener takes for the sender. The ASSERT macros return from this helper alone, so after a
// failure the calling case still runs on to its marker.
void send_from(const std::string& from, const std::string& to, int port, const std::string& datagram) {
    auto s = UdpSocket::bind(from, 0);
    ASSERT_TRUE(s.ok) << from << ": " << s.message;
    ASSERT_TRUE(s.socket.send_to(to, port, bytes_of(datagram)).ok);
}

struct Datagram {
    std::string from;
    std::string data;
};

// One round with a fresh browser: what is sent, what the registry then holds, and how often the
// callback ran. Counting the calls catches a listener that reaches the right registry but
// announces it too often.
struct ListenerCase {
    const char* label;
    std::vector<Datagram> datagrams;
    std::vector<DiscoveredPhone> registry;  // in snapshot order
    int changes;                            // change callbacks the datagrams caused
};

// A beacon from an address no case uses, sent after a case's datagrams:
// once it shows, the listener has handled everything before it.
const std::string MARKER_HOST = "127.0.0.99";
// It carries no "ip", so its entry takes the sender's address. On a host shared with a case's
// phone it would replace that phone's entry, since a host keeps one entry even when the port
// changes.
const std::string MARKER = R"({"magic":"ZT6W","name":"zz marker"})";

TEST(BeaconListener, DatagramsOnPort8799BecomeTheRegistry) {
    QV_RUN_IN_PRIVATE_NETWORK();
    std::string log;
    // The addresses are added once and serve all the cases, as the senders can bind only to
    // addresses that exist here.
    for (const char* a : {"192.168.1.20", "192.168.1.21", "10.0.0.5"})
        ASSERT_TRUE(add_address(a, &log)) << log;

    const ListenerCase cases[] = {
        {"OnlyMagicFromALanAddress",
         {{"192.168.1.20", R"({"magic":"ZT6W"})"}},
         {{"Phone 192.168.1.20", "192.168.1.20", 8787, 8788}},
         1},
        {"DroppedDatagramsChangeNothing",
         {{"192.168.1.20", R"({"magic":"zt6w"})"},
          {"192.168.1.20", R"([1,2])"},
          {"192.168.1.20", "not json"},
          {"192.168.1.20", R"({"magic":"ZT6W","port":"word"})"},
          {"192.168.1.20", R"({"magic":"ZT6W","port":1e300})"},
          {"192.168.1.20", R"({"magic":"ZT6W","pad":")" + std::string(5000, 'p') + "\"}"}},
         {},
         0},
        {"LoopbackSenderNamesItsAddress",
         {{"127.0.0.2", R"({"magic":"ZT6W","ip":"  10.0.0.5 ","port":"8554"})"}},
         {{"Phone 127.0.0.2", "10.0.0.5", 8554, 8555}},
         1},
        {"EqualReportCallsNothing",
         {{"10.0.0.5", R"({"magic":"ZT6W","name":"Cam"})"}, {"10.0.0.5", R"({"magic":"ZT6W","name":"Cam"})"}},
         {{"Cam", "10.0.0.5", 8787, 8788}},
         1},
        {"GenericNameKeepsTheKnownName",
         {{"10.0.0.5", R"({"magic":"ZT6W","name":"Pixel"})"},
          {"10.0.0.5", R"({"magic":"ZT6W","ctrl":9000})"}},
         {{"Pixel", "10.0.0.5", 8787, 9000}},
         2},
        {"KnownHostOnANewPortReplacesItsEntry",
         {{"10.0.0.5", R"({"magic":"ZT6W","name":"Pixel"})"},
          {"10.0.0.5", R"({"magic":"ZT6W","name":"Pixel","port":8554})"}},
         {{"Pixel", "10.0.0.5", 8554, 8555}},
         2},
        {"TwoGenericNamesOnTwoHostsStayTwo",
         {{"192.168.1.20", R"({"magic":"ZT6W"})"}, {"192.168.1.21", R"({"magic":"ZT6W"})"}},
         {{"Phone 192.168.1.20", "192.168.1.20", 8787, 8788},
          {"Phone 192.168.1.21", "192.168.1.21", 8787, 8788}},
         2},
        {"OneOwnNameOnTwoHostsCollapsesIntoTheNewest",
         {{"192.168.1.20", R"({"magic":"ZT6W","name":"Studio"})"},
          {"192.168.1.21", R"({"magic":"ZT6W","name":"Studio"})"}},
         {{"Studio", "192.168.1.21", 8787, 8788}},
         2},
        {"SortedByLowerCasedLabel",
         {{"192.168.1.20", R"({"magic":"ZT6W","name":"Bravo"})"},
          {"192.168.1.21", R"({"magic":"ZT6W","name":"alpha"})"}},
         {{"alpha", "192.168.1.21", 8787, 8788}, {"Bravo", "192.168.1.20", 8787, 8788}},
         2},
    };
    // Each case starts with an empty registry and its own count. The browser of one case has to be
    // stopped before the next one starts: with address reuse two listeners could share the port,
    // and a unicast datagram would reach just one of them.
    for (const ListenerCase& c : cases) {
        SCOPED_TRACE(c.label);
        Recorder rec;
        DiscoveryOptions o;
        o.scan = false;
        o.mdns = false;
        auto browser = std::make_shared<WebcamBrowser>(rec.callback(), o);
        browser->start();
        ASSERT_EQ(browser->error(), std::nullopt);
        // The options leave the beacon port at its default, so this also checks that the default
        // is BEACON_PORT.
        ASSERT_EQ(browser->beacon_port(), BEACON_PORT);
        for (const Datagram& d : c.datagrams) send_from(d.from, "127.0.0.1", BEACON_PORT, d.data);
        send_from(MARKER_HOST, "127.0.0.1", BEACON_PORT, MARKER);
        ASSERT_TRUE(rec.wait_for_name("zz marker"));
        std::vector<DiscoveredPhone> got = browser->phones();
        std::erase_if(got, [](const DiscoveredPhone& p) { return p.name == "zz marker"; });
        EXPECT_EQ(got, c.registry);
        std::lock_guard lk(rec.m);
        // One call belongs to the marker. When a nameless beacon follows "Pixel" there are 3
        // calls, and 3 - 1 = 2; when all datagrams were dropped there is 1, and 1 - 1 = 0.
        EXPECT_EQ(rec.calls - 1, c.changes);
        browser->stop();
    }
}

// Linux lists each thread of the process as a directory under /proc/self/task, with its name in
// the file comm. A thread that ends during the walk gives an empty name, which matches nothing.
// The kernel cuts names to 15 characters, so a longer one could not be looked up in full.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            // Skips "." and ".."; the thread entries are numbers.
            if (e->d_name[0] == '.') continue;
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string n;
            // comm ends in a newline, which getline takes off, so the names compare equal to plain
            // text.
            std::getline(f, n);
            names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

TEST(BeaconListener, PortHeldWithoutReuseIsReportedAndNoListenerRuns) {
    QV_RUN_IN_PRIVATE_NETWORK();
    // Address reuse on Linux works only if both sockets ask for it, so this one plain holder is
    // enough to make the listener's bind fail.
    auto held = UdpSocket::bind("0.0.0.0", BEACON_PORT);  // no address reuse
    ASSERT_TRUE(held.ok) << held.message;
    Recorder rec;
    DiscoveryOptions o;
    o.scan = false;
    o.mdns = false;
    auto browser = std::make_shared<WebcamBrowser>(rec.callback(), o);
    browser->start();
    EXPECT_EQ(browser->error(), "UDP listen :8799 failed (Address already in use)");
    // Port 0 is how the browser says that it has no listener.
    EXPECT_EQ(browser->beacon_port(), 0);
    const auto names = thread_names();
    // After a failed bind no thread of this name may be left behind.
    EXPECT_EQ(std::count(names.begin(), names.end(), "ZT6W-UDP"), 0);
    // Scans and upserts go on without it.
    EXPECT_TRUE(browser->_upsert_phone({"Cam", "10.0.0.5", 8787, 8788}));
    EXPECT_EQ(browser->phones().size(), 1u);
}

// start() is not called here: the beacons go straight into _handle_beacon with the sender as an
// argument, so no datagram or marker is needed and each result can be checked at once.
TEST(BeaconListener, AcceptedBeaconClearsTheErrorAndADroppedOneDoesNot) {
    QV_RUN_IN_PRIVATE_NETWORK();
    Recorder rec;
    DiscoveryOptions o;
    o.mdns = false;
    // Without local addresses there is no LAN to sweep, and the USB hosts are moved to loopback
    // addresses where nothing listens in the private network. So the scan finds 0 phones.
    o.local_ipv4s = [] { return std::vector<std::string>{}; };
    o.usb.loopback_host = "127.0.0.1";
    o.usb.tether_hosts = {"127.0.0.250"};
    auto browser = std::make_shared<WebcamBrowser>(rec.callback(), o);
    // A scan that finds nothing in an empty registry sets the error text.
    EXPECT_EQ(browser->scan_lan({1}), 0);
    EXPECT_EQ(browser->error(), NO_PHONE_FOUND_TEXT);
    // The port is a word, so the beacon is dropped. It must not count as a sign of a phone, and
    // the text stays.
    browser->_handle_beacon(bytes_of(R"({"magic":"ZT6W","port":"word"})"), "10.0.0.5");
    EXPECT_EQ(browser->error(), NO_PHONE_FOUND_TEXT);
    browser->_handle_beacon(bytes_of(R"({"magic":"ZT6W"})"), "10.0.0.5");
    EXPECT_EQ(browser->error(), std::nullopt);
}

// Two instances of the app on one PC: both bind 8799 (each asks for address
// reuse). A broadcast beacon reaches both; a unicast one reaches only one
// of them, as the system delivers a unicast datagram to one socket.
TEST(BeaconListener, TwoInstancesBothHearBroadcastsAndOneHearsEachUnicast) {
    QV_RUN_IN_PRIVATE_NETWORK();
    Recorder ra, rb;
    DiscoveryOptions o;
    o.scan = false;
    o.mdns = false;
    auto a = std::make_shared<WebcamBrowser>(ra.callback(), o);
    auto b = std::make_shared<WebcamBrowser>(rb.callback(), o);
    a->start();
    b->start();
    // Both being free of errors shows that the second bind succeeded while the first socket still
    // held the port.
    ASSERT_EQ(a->error(), std::nullopt);
    ASSERT_EQ(b->error(), std::nullopt);

    // From two senders, so the two phones are two entries.
    auto u = UdpSocket::bind("127.0.0.7", 0);
    auto s = UdpSocket::bind("127.0.0.8", 0, {false, true});
    ASSERT_TRUE(u.ok && s.ok);
    ASSERT_TRUE(
        u.socket.send_to("127.0.0.1", BEACON_PORT, bytes_of(R"({"magic":"ZT6W","name":"unicast"})")).ok);
    ASSERT_TRUE(
        s.socket.send_to("127.255.255.255", BEACON_PORT, bytes_of(R"({"magic":"ZT6W","name":"broadcast"})"))
            .ok);
    ASSERT_TRUE(ra.wait_for_name("broadcast"));
    ASSERT_TRUE(rb.wait_for_name("broadcast"));
    // Gives 1 or 0, so that the sum over both browsers counts the receivers: 0 would mean the
    // unicast was lost, 2 that it was delivered twice.
    auto heard = [](WebcamBrowser& w) {
        for (const auto& p : w.phones())
            if (p.name == "unicast") return 1;
        return 0;
    };
    // The unicast datagram came first; each listener handles its datagrams
    // in order, so by now it has been handled wherever it went.
    EXPECT_EQ(heard(*a) + heard(*b), 1);
}

}  // namespace
}  // namespace qv
