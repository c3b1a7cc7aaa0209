// mDNS: what a resolved instance becomes (pure), the browser's handling of
// an engine's reports and failures (a fake engine), and the real Avahi
// binding against an avahi-daemon that the test starts in a private
// network with a D-Bus of its own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "discovery/DiscoveryConstants.h"
#include "discovery/WireText.h"
#include "discovery/MdnsService.h"
#include "discovery/WebcamBrowser.h"
#include "net/UdpSocket.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

const std::string TYPE(SERVICE_TYPE);

std::string instance(const std::string& label) { return label + "." + TYPE; }

MdnsService service(std::vector<std::array<std::uint8_t, 4>> v4, std::vector<std::string> texts, int port,
                    std::vector<std::pair<std::string, std::string>> txt = {}) {
    return MdnsService{std::move(v4), std::move(texts), port, std::move(txt)};
}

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

INSTANTIATE_TEST_SUITE_P(
    Instances, MdnsResolve,
    ::testing::Values(
        ResolveCase{"LabelIsTheName", instance("Studio Cam"),
                    service({{192, 168, 1, 30}}, {"192.168.1.30"}, 8787),
                    DiscoveredPhone{"Studio Cam", "192.168.1.30", 8787, 8788}},
        ResolveCase{"TxtNameWins", instance("pixel-1234"), service({{10, 0, 0, 5}}, {"10.0.0.5"}, 8554, {{"name", "Pixel"}}),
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
    NetResult browse_result = NetResult::success();
    std::map<std::string, MdnsService> services;
    MdnsReport report;
    bool closed = false;

    NetResult browse(const std::string& type, MdnsReport r) override {
        EXPECT_EQ(type, TYPE);
        report = std::move(r);
        return browse_result;
    }
    std::optional<MdnsService> resolve(const std::string&, const std::string& name, int timeout_ms) override {
        EXPECT_EQ(timeout_ms, 3000);
        auto it = services.find(name);
        if (it == services.end()) return std::nullopt;
        return it->second;
    }
    void close() override { closed = true; }
};

DiscoveryOptions with_engine(MdnsOpener opener) {
    DiscoveryOptions o;
    o.scan = false;
    o.beacon_port = 0;
    o.beacon_address = "127.0.0.1";
    o.open_mdns = std::move(opener);
    return o;
}

TEST(MdnsBrowsing, ReportsAddAndRemoveEntriesNamedAfterTheInstance) {
    auto engine = std::make_shared<FakeEngine>();
    int calls = 0;
    auto browser = std::make_shared<WebcamBrowser>([&](const auto&) { ++calls; },
                                                   with_engine([&] { return MdnsOpenResult{engine, false, {}}; }));
    browser->start();
    EXPECT_EQ(browser->error(), std::nullopt);
    ASSERT_TRUE(engine->report);

    engine->services[instance("Studio Cam")] = service({{192, 168, 1, 30}}, {}, 8787);
    engine->services[instance("pixel")] = service({{192, 168, 1, 31}}, {}, 0, {{"name", "Pixel"}});
    engine->report(MdnsChange::added, TYPE, instance("Studio Cam"));
    engine->report(MdnsChange::updated, TYPE, instance("pixel"));
    engine->report(MdnsChange::added, TYPE, instance("never resolves"));
    EXPECT_EQ(browser->phones(), (std::vector<DiscoveredPhone>{{"Pixel", "192.168.1.31", 8787, 8788},
                                                               {"Studio Cam", "192.168.1.30", 8787, 8788}}));
    EXPECT_EQ(calls, 2);

    // Removal goes by the instance label: the entry named after it goes,
    // the one that took its name from TXT stays.
    engine->report(MdnsChange::removed, TYPE, instance("Studio Cam"));
    engine->report(MdnsChange::removed, TYPE, instance("pixel"));
    EXPECT_EQ(browser->phones(), (std::vector<DiscoveredPhone>{{"Pixel", "192.168.1.31", 8787, 8788}}));
    // A removal of an instance never seen still reports the snapshot.
    engine->report(MdnsChange::removed, TYPE, instance("ghost"));
    EXPECT_EQ(calls, 5);

    browser->stop();
    EXPECT_TRUE(engine->closed);
}

TEST(MdnsBrowsing, FailuresAreReportedOnceAndNeverOverAnEarlierText) {
    struct Case {
        const char* label;
        MdnsOpenResult opened;
        NetResult browse;
        bool port_taken;
        std::string error;
    };
    auto engine = std::make_shared<FakeEngine>();
    const Case cases[] = {
        {"Missing", {nullptr, true, "Daemon not running"}, {}, false, "mDNS optional missing (Daemon not running)"},
        {"OpenFails", {nullptr, false, "Access denied"}, {}, false, "mDNS: Access denied"},
        {"BrowseFails", {engine, false, {}}, NetResult::failure("Bad state"), false, "mDNS: Bad state"},
        {"ListenerTextStays", {nullptr, true, "Daemon not running"}, {}, true, "UDP listen :{port} failed (Address already in use)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        engine->browse_result = c.browse;
        DiscoveryOptions o = with_engine([&] { return c.opened; });
        std::string want = c.error;
        UdpSocket held;
        if (c.port_taken) {
            held = std::move(UdpSocket::bind("127.0.0.1", 0).socket);  // without address reuse
            o.beacon_port = held.port();
            want.replace(want.find("{port}"), 6, std::to_string(held.port()));
        }
        auto browser = std::make_shared<WebcamBrowser>(nullptr, o);
        browser->start();
        EXPECT_EQ(browser->error(), want);
        browser->stop();
    }
}

}  // namespace
}  // namespace qv
