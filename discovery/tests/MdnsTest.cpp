// mDNS: what a resolved instance becomes (pure), the browser's handling of
// an engine's reports and failures (a fake engine), and the real Avahi
// binding against an avahi-daemon that the test starts in a private
// network with a D-Bus of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "discovery/DiscoveryConstants.h"
#include "discovery/MdnsService.h"
#include "discovery/WebcamBrowser.h"
#include "discovery/WireText.h"
#include "net/UdpSocket.h"
#include "testsupport/PhoneSimProcess.h"
#include "testsupport/PrivateMdns.h"
#include "testsupport/PrivateNetwork.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A std::string copy of the constant, so that it can be joined to labels and compared with what
// the browser passes in.
const std::string TYPE(SERVICE_TYPE);

// Builds the full name that an engine reports: the label, a dot, then the type. It does not escape
// dots inside the label, so the case with "Dr\\. Who's phone" writes its full name out by hand.
std::string instance(const std::string& label) { return label + "." + TYPE; }

// Addresses come as raw IPv4 bytes and as texts in two separate lists, so a case can fill one and
// leave the other empty to show which is used.
MdnsService service(std::vector<std::array<std::uint8_t, 4>> v4, std::vector<std::string> texts, int port,
                    std::vector<std::pair<std::string, std::string>> txt = {}) {
    return MdnsService{std::move(v4), std::move(texts), port, std::move(txt)};
}

// instance is the full name with the type at its end. An empty phone means that the instance is
// ignored.
struct ResolveCase {
    const char* label;
    std::string instance;
    MdnsService service;
    std::optional<DiscoveredPhone> phone;
};

class MdnsResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(MdnsResolve, ResolvedInstanceGivesThePhone) {
    EXPECT_EQ(phone_from_mdns(GetParam().instance, GetParam().service), GetParam().phone);
}

// Of the IPv4 addresses the first outside loopback is taken; if all are loopback it is the last,
// here 127.0.0.2. With no IPv4 bytes the texts serve, and one without a colon goes before IPv6.
// The name comes from TXT "name", or from the label if that is empty. The control port comes from
// "ctrl", then "control", else port + 1, so 8554 gives 8555. A control port that is set but
// unusable, such as "nine", drops the instance even though its address is good.
INSTANTIATE_TEST_SUITE_P(
    Instances, MdnsResolve,
    ::testing::Values(
        ResolveCase{"LabelIsTheName", instance("Studio Cam"),
                    service({{192, 168, 1, 30}}, {"192.168.1.30"}, 8787),
                    DiscoveredPhone{"Studio Cam", "192.168.1.30", 8787, 8788}},
        ResolveCase{"TxtNameWins", instance("pixel-1234"),
                    service({{10, 0, 0, 5}}, {"10.0.0.5"}, 8554, {{"name", "Pixel"}}),
                    DiscoveredPhone{"Pixel", "10.0.0.5", 8554, 8555}},
        ResolveCase{"EmptyTxtNameFallsBackToTheLabel", instance("Cam"),
                    service({{10, 0, 0, 5}}, {"10.0.0.5"}, 8554, {{"name", ""}}),
                    DiscoveredPhone{"Cam", "10.0.0.5", 8554, 8555}},
        ResolveCase{"LoopbackIsPassedOver", instance("Cam"),
                    service({{127, 0, 0, 1}, {192, 168, 1, 30}}, {"127.0.0.1", "192.168.1.30"}, 8787),
                    DiscoveredPhone{"Cam", "192.168.1.30", 8787, 8788}},
        ResolveCase{"OnlyLoopbackGivesTheLastOne", instance("Cam"),
                    service({{127, 0, 0, 1}, {127, 0, 0, 2}}, {}, 8787),
                    DiscoveredPhone{"Cam", "127.0.0.2", 8787, 8788}},
        ResolveCase{"TextWithoutColonBeforeIpv6", instance("Cam"), service({}, {"fe80::1", "10.1.1.1"}, 8787),
                    DiscoveredPhone{"Cam", "10.1.1.1", 8787, 8788}},
        ResolveCase{"OnlyIpv6", instance("Cam"), service({}, {"fe80::1"}, 8787),
                    DiscoveredPhone{"Cam", "fe80::1", 8787, 8788}},
        ResolveCase{"NoAddressNoPhone", instance("Cam"), service({}, {}, 8787), std::nullopt},
        ResolveCase{"PortZeroIs8787", instance("Cam"), service({{10, 0, 0, 5}}, {}, 0),
                    DiscoveredPhone{"Cam", "10.0.0.5", 8787, 8788}},
        ResolveCase{"Ctrl", instance("Cam"), service({{10, 0, 0, 5}}, {}, 8787, {{"ctrl", "9000"}}),
                    DiscoveredPhone{"Cam", "10.0.0.5", 8787, 9000}},
        ResolveCase{"CtrlAWordIgnoresTheInstance", instance("Cam"),
                    service({{10, 0, 0, 5}}, {}, 8787, {{"ctrl", "nine"}}), std::nullopt},
        ResolveCase{"CtrlOutOfRangeIgnoresTheInstance", instance("Cam"),
                    service({{10, 0, 0, 5}}, {}, 8787, {{"ctrl", "99999999999999999999"}}), std::nullopt},
        ResolveCase{"EmptyCtrlThenControl", instance("Cam"),
                    service({{10, 0, 0, 5}}, {}, 8787, {{"ctrl", ""}, {"control", "9100"}}),
                    DiscoveredPhone{"Cam", "10.0.0.5", 8787, 9100}},
        ResolveCase{"TxtBytesThatAreNotUtf8", instance("Cam"),
                    service({{10, 0, 0, 5}}, {}, 8787, {{"na\xFFme", "Ph\xC3\xB6ne\xFE"}}),
                    DiscoveredPhone{"Ph\xC3\xB6ne", "10.0.0.5", 8787, 8788}},
        ResolveCase{"DotInTheLabel", "Dr\\. Who's phone." + TYPE, service({{10, 0, 0, 5}}, {}, 8787),
                    DiscoveredPhone{"Dr. Who's phone", "10.0.0.5", 8787, 8788}},
        ResolveCase{"LongNameIsCut", instance("Cam"),
                    service({{10, 0, 0, 5}}, {}, 8787, {{"name", std::string(300, 'x')}}),
                    DiscoveredPhone{std::string(MAX_NAME_CHARS, 'x'), "10.0.0.5", 8787, 8788}}),
    [](const auto& info) { return std::string(info.param.label); });

// An engine the test drives: reports are delivered on the test's thread.
class FakeEngine : public MdnsEngine {
public:
    // A test sets this to a failure to play an engine that opens but cannot browse.
    NetResult browse_result = NetResult::success();
    // Keyed by the full instance name. A name that is not in the map plays an instance that does
    // not resolve.
    std::map<std::string, MdnsService> services;
    // Empty until the browser calls browse(); after that the test calls it to play the engine's
    // part.
    MdnsReport report;
    bool closed = false;

    // Checks with EXPECT because ASSERT does not compile in a function that returns a value. The
    // report is kept even when the result is a failure.
    NetResult browse(const std::string& type, MdnsReport r) override {
        EXPECT_EQ(type, TYPE);
        report = std::move(r);
        return browse_result;
    }
    // Also pins the time limit that the browser passes, 3000 ms. The fake never waits, so an
    // unknown name comes back empty at once.
    std::optional<MdnsService> resolve(const std::string&, const std::string& name, int timeout_ms) override {
        EXPECT_EQ(timeout_ms, 3000);
        auto it = services.find(name);
        if (it == services.end()) return std::nullopt;
        return it->second;
    }
    void close() override { closed = true; }
};

// Leaves mDNS as the one source of phones. The beacon listener still runs, but on loopback and a
// port picked by the system, so these tests need neither port 8799 nor a private network.
DiscoveryOptions with_engine(MdnsOpener opener) {
    DiscoveryOptions o;
    o.scan = false;
    o.beacon_port = 0;
    o.beacon_address = "127.0.0.1";
    o.open_mdns = std::move(opener);
    return o;
}

TEST(MdnsBrowsing, ReportsAddAndRemoveEntriesNamedAfterTheInstance) {
    // Shared with the browser, so the test can still read closed after stop().
    auto engine = std::make_shared<FakeEngine>();
    int calls = 0;
    // The counter needs no lock, as the fake's reports run on this thread.
    auto browser = std::make_shared<WebcamBrowser>([&](const auto&) { ++calls; }, with_engine([&] {
                                                       return MdnsOpenResult{engine, false, {}};
                                                   }));
    browser->start();
    EXPECT_EQ(browser->error(), std::nullopt);
    // Shows that start() reached browse(). Calling an empty std::function below would throw.
    ASSERT_TRUE(engine->report);

    engine->services[instance("Studio Cam")] = service({{192, 168, 1, 30}}, {}, 8787);
    engine->services[instance("pixel")] = service({{192, 168, 1, 31}}, {}, 0, {{"name", "Pixel"}});
    engine->report(MdnsChange::added, TYPE, instance("Studio Cam"));
    // An update for an instance not seen before must add it just as "added" does. Its port 0
    // becomes 8787.
    engine->report(MdnsChange::updated, TYPE, instance("pixel"));
    engine->report(MdnsChange::added, TYPE, instance("never resolves"));
    EXPECT_EQ(browser->phones(), (std::vector<DiscoveredPhone>{{"Pixel", "192.168.1.31", 8787, 8788},
                                                               {"Studio Cam", "192.168.1.30", 8787, 8788}}));
    // Two instances resolved and one did not, and the one without a result must not call back.
    EXPECT_EQ(calls, 2);

    // Removal goes by the instance label: the entry named after it goes,
    // the one that took its name from TXT stays.
    engine->report(MdnsChange::removed, TYPE, instance("Studio Cam"));
    // The label is "pixel" while the entry is called "Pixel" after its TXT name, so nothing
    // matches and the entry stays.
    engine->report(MdnsChange::removed, TYPE, instance("pixel"));
    EXPECT_EQ(browser->phones(), (std::vector<DiscoveredPhone>{{"Pixel", "192.168.1.31", 8787, 8788}}));
    // A removal of an instance never seen still reports the snapshot.
    engine->report(MdnsChange::removed, TYPE, instance("ghost"));
    // The 2 calls from before plus one for each of the 3 removals, of which just the first took an
    // entry out.
    EXPECT_EQ(calls, 5);

    browser->stop();
    EXPECT_TRUE(engine->closed);
}

TEST(MdnsBrowsing, FailuresAreReportedOnceAndNeverOverAnEarlierText) {
    // opened is what the opener returns and browse what the engine then answers. "{port}" in error
    // is a placeholder, as the taken port is not known until the case runs.
    struct Case {
        const char* label;
        MdnsOpenResult opened;
        NetResult browse;
        bool port_taken;
        std::string error;
    };
    auto engine = std::make_shared<FakeEngine>();
    // The flag in the open result picks the wording: true gives "mDNS optional missing (...)",
    // false gives "mDNS: ...". In the last case both the listener and mDNS fail, and the
    // listener's text, which came first, has to survive.
    const Case cases[] = {
        {"Missing",
         {nullptr, true, "Daemon not running"},
         {},
         false,
         "mDNS optional missing (Daemon not running)"},
        {"OpenFails", {nullptr, false, "Access denied"}, {}, false, "mDNS: Access denied"},
        {"BrowseFails", {engine, false, {}}, NetResult::failure("Bad state"), false, "mDNS: Bad state"},
        {"ListenerTextStays",
         {nullptr, true, "Daemon not running"},
         {},
         true,
         "UDP listen :{port} failed (Address already in use)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The engine is shared by all the cases, so its answer is set anew in each round.
        engine->browse_result = c.browse;
        DiscoveryOptions o = with_engine([&] { return c.opened; });
        std::string want = c.error;
        // Declared outside the if so that the port stays taken until the end of the round; closed
        // earlier, the browser could bind it.
        UdpSocket held;
        if (c.port_taken) {
            held = std::move(UdpSocket::bind("127.0.0.1", 0).socket);  // without address reuse
            o.beacon_port = held.port();
            // Replaces the 6 characters of "{port}", so a taken port 40000 would give "UDP listen
            // :40000 failed (Address already in use)".
            want.replace(want.find("{port}"), 6, std::to_string(held.port()));
        }
        auto browser = std::make_shared<WebcamBrowser>(nullptr, o);
        browser->start();
        EXPECT_EQ(browser->error(), want);
        browser->stop();
    }
}

// On a network with nothing to sweep the start-up scan ends at once, and
// its "No phone found" could replace mDNS's text before the window looked.
TEST(MdnsBrowsing, StartTellsItsOwnTextEvenWhenTheStartUpScanEndsFirst) {
    QV_RUN_IN_PRIVATE_NETWORK();
    DiscoveryOptions o = with_engine([] { return MdnsOpenResult{nullptr, true, "Daemon not running"}; });
    o.scan = true;
    // No local addresses and USB hosts where nothing answers make the scan end almost at once,
    // which is the timing this test needs.
    o.local_ipv4s = [] { return std::vector<std::string>{}; };
    o.usb.loopback_host = "127.0.0.1";
    o.usb.tether_hosts = {"127.0.0.250"};
    auto browser = std::make_shared<WebcamBrowser>(nullptr, o);
    // The text is taken from the return value, because error() may already hold the scan's text by
    // the time it could be read.
    const std::optional<std::string> started = browser->start();
    EXPECT_EQ(started, "mDNS optional missing (Daemon not running)");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The scan ends in the background and this browser has no callback to wait on, so error() is
    // polled for up to 10 seconds. The check after the loop is what fails if the text never comes.
    while (browser->error() != NO_PHONE_FOUND_TEXT && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(browser->error(), NO_PHONE_FOUND_TEXT);
    browser->stop();
}

// Snapshots of the change callback, for waiting on them.
struct Snapshots {
    // Guards last and calls, which the callback may write on another thread while the test waits.
    std::mutex m;
    std::condition_variable cv;
    std::vector<DiscoveredPhone> last;
    // Lets a test wait for one more callback even when the snapshot itself does not change.
    int calls = 0;
    WebcamBrowser::ChangeCallback callback() {
        return [this](const std::vector<DiscoveredPhone>& s) {
            std::lock_guard lk(m);
            last = s;
            ++calls;
            cv.notify_all();
        };
    }
    // pred runs with m held, so it may read calls directly but must not lock m. The 20 seconds
    // leave room for a real daemon and its child processes to publish, resolve and withdraw.
    bool wait_for(const std::function<bool(const std::vector<DiscoveredPhone>&)>& pred) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 20s, [&] { return pred(last); });
    }
};

// Compares all the fields, so a phone with the right name but a wrong control port does not count.
bool has(const std::vector<DiscoveredPhone>& s, const DiscoveredPhone& p) {
    return std::find(s.begin(), s.end(), p) != s.end();
}
// Looks at the name alone, to tell that an entry is gone whatever address or ports it had.
bool has_name(const std::vector<DiscoveredPhone>& s, const std::string& name) {
    return std::any_of(s.begin(), s.end(), [&](const DiscoveredPhone& p) { return p.name == name; });
}

// Unlike with_engine, this leaves open_mdns unset, so the real binding is used.
DiscoveryOptions real_mdns() {
    DiscoveryOptions o;
    o.scan = false;
    o.beacon_port = 0;
    o.beacon_address = "127.0.0.1";
    return o;  // mDNS on, through the platform's binding
}

TEST(MdnsAvahi, PublishedServicesAppearWithTheirTxtAndGoWhenWithdrawn) {
    QV_RUN_IN_PRIVATE_NETWORK();
    if (!QV_HAVE_AVAHI) GTEST_SKIP() << "built without Avahi";
    // Declared before the browser, so it is still there when the browser is destroyed, even if an
    // ASSERT leaves the test early.
    test::PrivateMdns daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.log();
    Snapshots snaps;
    auto browser = std::make_shared<WebcamBrowser>(snaps.callback(), real_mdns());
    browser->start();
    ASSERT_EQ(browser->error(), std::nullopt);

    // One service on the daemon's own host, one on another host with a
    // TXT name and an empty "ctrl" beside "control".
    test::ChildProcess studio(
        {"avahi-publish", "-s", "Studio Cam", "_quillmarshwebcam._tcp", "8787", "ctrl=8790"});
    // Publishes the address of the second host name. The service below points at that name with
    // -H, so it could not be resolved without this process. -R leaves out the reverse entry.
    test::ChildProcess pixel_host({"avahi-publish", "-a", "-R", "qv-pixel.local", "10.78.0.2"});
    test::ChildProcess pixel({"avahi-publish", "-s", "-H", "qv-pixel.local", "pixel-1234",
                              "_quillmarshwebcam._tcp", "0", "name=Pixel", "ctrl=", "control=9100"});
    const DiscoveredPhone studio_phone{"Studio Cam", test::PrivateMdns::ADDRESS, 8787, 8790};
    // The published port 0 becomes 8787, and the empty "ctrl" is passed over for "control", which
    // gives 9100.
    const DiscoveredPhone pixel_phone{"Pixel", "10.78.0.2", 8787, 9100};
    // The two services may show up in either order, so the wait is for one snapshot that holds
    // both.
    ASSERT_TRUE(snaps.wait_for([&](const auto& s) { return has(s, studio_phone) && has(s, pixel_phone); }))
        << studio.err() << pixel.err() << testing::PrintToString(browser->phones());

    // Withdrawn: the entry named after the instance goes; the one that took
    // its name from TXT stays until another report replaces it.
    studio.kill();
    ASSERT_TRUE(snaps.wait_for([&](const auto& s) { return !has_name(s, "Studio Cam"); }));
    pixel.kill();
    int calls_before;
    {
        std::lock_guard lk(snaps.m);
        calls_before = snaps.calls;
    }
    ASSERT_TRUE(snaps.wait_for([&](const auto&) { return snaps.calls > calls_before; }));
    EXPECT_TRUE(has(browser->phones(), pixel_phone));
    browser->stop();
}

TEST(MdnsAvahi, ThePhoneSimulatorAnnouncesItselfWhenAsked) {
    QV_RUN_IN_PRIVATE_NETWORK();
    if (!QV_HAVE_AVAHI) GTEST_SKIP() << "built without Avahi";
    test::PrivateMdns daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.log();
    Snapshots snaps;
    auto browser = std::make_shared<WebcamBrowser>(snaps.callback(), real_mdns());
    browser->start();
    ASSERT_EQ(browser->error(), std::nullopt);

    // Held by pointer so that the test can end the simulator midway and watch its entry go.
    // "--no-beacon" together with the scan being off leaves mDNS as the way in which the phone can
    // be found.
    auto sim = std::make_unique<test::PhoneSimProcess>(
        test::PrivateMdns::ADDRESS,
        std::vector<std::string>{"--name", "Sim North", "--mdns", "--no-beacon", "--quiet", "--no-audio",
                                 "--width", "64", "--height", "64", "--fps", "5"},
        8554);
    // Waiting here tells a simulator that failed to start from one that started but was not found.
    ASSERT_TRUE(sim->wait_ready()) << sim->err();
    const DiscoveredPhone phone{"Sim North", test::PrivateMdns::ADDRESS, 8554, 8555};
    ASSERT_TRUE(snaps.wait_for([&](const auto& s) { return has(s, phone); })) << sim->err();
    // The phone found is the one that streams there.
    EXPECT_EQ(probe_zt6s(phone.host, phone.port),
              (DiscoveredPhone{"Phone 10.78.0.1", phone.host, 8554, 8555}));
    sim.reset();  // ends it: the announcement is withdrawn
    // Removal goes by the instance label, so this also shows that the simulator announces itself
    // under the name it was given.
    ASSERT_TRUE(snaps.wait_for([&](const auto& s) { return !has_name(s, "Sim North"); }));
    browser->stop();
}

TEST(MdnsAvahi, WithoutADaemonMdnsIsMissingAndTheRestGoesOn) {
    QV_RUN_IN_PRIVATE_NETWORK();
    if (!QV_HAVE_AVAHI) GTEST_SKIP() << "built without Avahi";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qv-test-bus", 1);
    // The bus address above has to be changed before start(), because that is when mDNS is opened.
    // It names a socket that does not exist, so no daemon of the machine can answer.
    auto browser = std::make_shared<WebcamBrowser>(nullptr, real_mdns());
    browser->start();
    // An ASSERT, because the next line dereferences the text.
    ASSERT_TRUE(browser->error());
    // rfind with position 0 tests whether the text starts this way. The reason in the brackets
    // comes from the system's libraries, so it is not compared.
    EXPECT_EQ(browser->error()->rfind("mDNS optional missing (", 0), 0u) << *browser->error();
    // Would be 0 if the listener had not come up, so this shows that beacons are still heard
    // without mDNS.
    EXPECT_GT(browser->beacon_port(), 0);
    browser->stop();
}

}  // namespace
}  // namespace qv
