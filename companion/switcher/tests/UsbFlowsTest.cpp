// The USB flows with real simulators at the addresses USB reaches: the
// loopback address adb forwards to and a tether address, which exist only
// inside a private network the test makes, and adb faked or absent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "companion/switcher/Switcher.h"
#include "companion/switcher/UsbFlows.h"
#include "companion/switcher/tests/TestLoop.h"
#include "companion/tests/OnAirSupport.h"
#include "platform/SystemInfo.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "testsupport/PrivateNetwork.h"
#include "zt6s/AudioRouter.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Runs the USB set-up and the start-up refresh against a real Switcher, and checks the two pure
// functions that word their status lines. The text tests are plain tables. In the Usb fixture,
// string members stand in for the window's fields, and hooks queue posted steps on one TestLoop,
// so such a step takes effect only while a test pumps. Fixture tests enter the private network
// first, set up their simulators or fake adb, call make(), and only then start a flow.
TEST(UsbNoHitText, WhatTheOperatorIsToldWhenNoPhoneAnswers) {
    struct Case {
        AdbForwardResult result;
        std::string text;
    };
    // The expected text is the result's message plus a hint chosen from the result. The skipped
    // case gets the Serve hint, and the cases where adb ran without a usable phone get the
    // tethering hint. The missing-adb message already tells the operator what to do, so nothing is
    // appended.
    const std::vector<Case> cases = {
        {{true, "ADB forward skipped (not Windows)", 0, {}},
         "ADB forward skipped (not Windows) · no Serve stream on USB. On the phone: Experimental → Serve to "
         "Vorodivor ON, keep the app open."},
        {{false, "ADB ready · no phone — plug in USB and enable USB Debugging", 0, {}},
         "ADB ready · no phone — plug in USB and enable USB Debugging · Or enable USB tethering and tap USB "
         "again "
         "(uses 192.168.42.x)."},
        {{false, "Phone unauthorized — accept the USB Debugging prompt on the phone", 0, {}},
         "Phone unauthorized — accept the USB Debugging prompt on the phone · Or enable USB tethering and "
         "tap USB "
         "again (uses 192.168.42.x)."},
        {{false, "USB needs ADB — install Android platform-tools or add adb.exe to PATH", 0, {}},
         "USB needs ADB — install Android platform-tools or add adb.exe to PATH"},
    };
    for (const auto& c : cases) EXPECT_EQ(usb_no_hit_text(c.result), c.text);
}

TEST(RefreshStatusText, StreamReportsAndCameraErrorsStay) {
    const AdbForwardResult ok_one{true, "USB ADB OK · 1 device(s) · ports 8787/8788", 1, {}};
    const AdbForwardResult skipped{true, "ADB forward skipped (not Windows)", 0, {}};
    const AdbForwardResult missing{
        false, "USB needs ADB — install Android platform-tools or add adb.exe to PATH", 0, {}};
    struct Case {
        std::string now;
        AdbForwardResult result;
        int found;
        // nullopt means the line now showing must be left alone, which differs from replacing it
        // with an empty text.
        std::optional<std::string> text;
    };
    // The first three rows share one result and one found count, so only the current line decides:
    // a camera error or stream report stays, while the idle "Listening" line gives way. The last
    // row is silent because adb was skipped and nothing was found; the same result with one phone
    // found does speak.
    const std::vector<Case> cases = {
        {"Softcam error · softcam.dll not found", ok_one, 1, std::nullopt},
        {"Phone A · Stream OK 1280x720@30", ok_one, 1, std::nullopt},
        {"Listening for phones…", ok_one, 1, "USB ADB OK · 1 device(s) · ports 8787/8788 · USB phone found"},
        {"Listening for phones…", skipped, 1, "ADB forward skipped (not Windows) · USB phone found"},
        {"Listening for phones…", ok_one, 0, "USB ADB OK · 1 device(s) · ports 8787/8788"},
        {"Listening for phones…", missing, 0, missing.message},
        {"Listening for phones…", skipped, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // The rows share one EXPECT, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.now + " / " + c.result.message);
        EXPECT_EQ(refresh_status_text(c.now, c.result, c.found), c.text);
    }
}

struct Usb : ::testing::Test {
    void make(UsbFlowOptions options = {}) {
        SwitcherHooks h;
        // The hook holds its own shared_ptr to the loop, so a late post from another thread still
        // has a live queue to land in.
        h.post = [loop = loop](std::function<void()> step) { loop->post(std::move(step)); };
        // Keeps the newest line and the whole history, because a line may be replaced before the
        // test gets to look at it.
        h.status_line = [this](const std::string& t) {
            status = t;
            lines.push_back(t);
        };
        h.tiles_changed = [] {};
        sw =
            std::make_unique<Switcher>(std::make_shared<AudioRouter>(), std::make_shared<SoftcamOutput>(), h);
        UsbFlowHooks u;
        u.post = h.post;
        // Both ways of posting share one queue, so their steps run on the test's thread in the
        // order they were posted.
        u.post_direct = h.post;
        u.port_text = [this] { return port_field; };
        u.set_port_text = [this](const std::string& t) { port_field = t; };
        u.set_fields = [this](const std::string& host, const std::string& port) {
            host_field = host;
            port_field = port;
        };
        u.status_text = [this] { return status; };
        u.status_line = h.status_line;
        u.rebuild_tiles = [] {};
        // The browser is looked up at each call, so a test may set it after make() or leave it
        // null.
        flows = std::make_unique<UsbFlows>(
            *sw, [this] { return browser; }, u, std::move(options));
    }
    // Stops the sources first, then pumps briefly so that steps already queued run while the
    // members they use still exist. A test that fails an ASSERT before make() arrives here with sw
    // still null.
    ~Usb() override {
        if (sw) sw->stop_all();
        if (loop) loop->run_for(20ms);
    }
    bool said(const std::string& prefix) const {
        for (const auto& l : lines) {
            // rfind with position 0 can match only at the start of the line, which makes this a
            // prefix test.
            if (l.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    std::shared_ptr<test::TestLoop> loop = std::make_shared<test::TestLoop>();
    std::shared_ptr<WebcamBrowser> browser;
    std::unique_ptr<Switcher> sw;
    // Declared after sw and so destroyed before it, since the flows are built on *sw.
    std::unique_ptr<UsbFlows> flows;
    std::string port_field = "8787", host_field = "127.0.0.1", status;
    std::vector<std::string> lines;
};

TEST_F(Usb, AdbLoopbackIsPreferredAndGoesOnAir) {
    QV_RUN_IN_PRIVATE_NETWORK();
    std::string log;
    // A second address on the loopback device lets both simulators use port 8787, each at its own
    // address.
    ASSERT_TRUE(test::run_command({"ip", "addr", "add", "192.168.42.129/32", "dev", "lo"}, &log)) << log;
    test::SimPhone at_loopback("127.0.0.1", "Loopback", {}, 8787);
    test::SimPhone at_tether("192.168.42.129", "Tether", {}, 8787);
    ASSERT_TRUE(at_loopback.ready() && at_tether.ready());
    UsbFlowOptions o;
    o.adb.windows = false;  // adb is skipped off Windows: the routes are probed directly
    make(o);
    browser = std::make_shared<WebcamBrowser>([](const std::vector<DiscoveredPhone>&) {});

    flows->usb_setup();
    // Nothing has been pumped yet, so this line must be written inside usb_setup() itself.
    EXPECT_EQ(status, "USB · setting up…");
    ASSERT_TRUE(loop->run_until([&] { return sw->pgm_key->get() == "127.0.0.1:8787"; }, 15s));
    // run_until() checks its condition before taking the next step, so this status must be written
    // no later than the step that changes Program.
    EXPECT_EQ(status, "USB · ADB · 127.0.0.1:8787 · going on-air…");
    EXPECT_EQ(sw->sources.find("127.0.0.1:8787")->name, "USB phone");
    EXPECT_EQ(host_field, "127.0.0.1");
    // Both hits went into the discovery registry, loopback first.
    const auto phones = browser->phones();
    EXPECT_EQ(phones.size(), 2u);
    ASSERT_TRUE(
        loop->run_until([&] { return sw->sources.find("127.0.0.1:8787")->latest().second > 0; }, 15s));
}

TEST_F(Usb, TetherOnlyGoesOnAirAndTheStaleLoopbackSourceGoes) {
    QV_RUN_IN_PRIVATE_NETWORK();
    std::string log;
    ASSERT_TRUE(test::run_command({"ip", "addr", "add", "192.168.42.129/32", "dev", "lo"}, &log)) << log;
    test::SimPhone at_tether("192.168.42.129", "Tether", {}, 8787);
    ASSERT_TRUE(at_tether.ready());
    UsbFlowOptions o;
    o.adb.windows = false;
    make(o);
    // Left from an earlier adb set-up, not connected, and on Program.
    sw->add_manual_source("127.0.0.1", 8787);
    // With the stale source on Program, the flow has to move Program to the tether phone as well
    // as remove the old source.
    sw->set_pgm("127.0.0.1:8787");
    port_field = " abc ";

    flows->usb_setup();
    EXPECT_EQ(port_field, "8787");  // a port field that is no number becomes 8787
    ASSERT_TRUE(loop->run_until([&] { return sw->pgm_key->get() == "192.168.42.129:8787"; }, 15s));
    EXPECT_EQ(status, "USB · USB tether · 192.168.42.129:8787 · going on-air…");
    EXPECT_EQ(sw->sources.find("192.168.42.129:8787")->name, "USB tether phone");
    EXPECT_FALSE(sw->sources.contains("127.0.0.1:8787"));
    EXPECT_EQ(host_field, "192.168.42.129");
}

TEST_F(Usb, NoPhoneAnywhere) {
    QV_RUN_IN_PRIVATE_NETWORK();
    // A fake adb that lists no device.
    test::TempDir dir{"qv-usb-adb"};
    {
        // The script answers "devices" with just the heading and an empty line, and any other
        // command with silence and exit code 0. The enclosing block closes the stream, so the
        // whole script is on disk before it can be run.
        std::ofstream s(dir.path() / "adb");
        s << "#!/bin/sh\ncase \"$1\" in devices) echo 'List of devices attached'; echo ;; esac\nexit 0\n";
    }
    ::chmod((dir.path() / "adb").c_str(), 0755);
    UsbFlowOptions o;
    // Turns the adb step on although the test does not run on Windows; the search path names only
    // the fake's directory.
    o.adb.windows = true;
    o.adb.search_path = {dir.path()};
    make(o);
    flows->usb_setup();
    ASSERT_TRUE(loop->run_until([&] { return said("ADB ready"); }, 15s));
    EXPECT_EQ(
        status,
        "ADB ready · no phone — plug in USB and enable USB Debugging · Or enable USB tethering and tap USB "
        "again (uses 192.168.42.x).");
    // Finding no phone must leave no half-made source behind and Program empty.
    EXPECT_TRUE(sw->pgm_key->empty());
    EXPECT_TRUE(sw->sources.empty());
}

TEST_F(Usb, TheStartUpRefreshSpeaksOnlyWhenItHasSomethingToSay) {
    QV_RUN_IN_PRIVATE_NETWORK();
    test::SimPhone at_loopback("127.0.0.1", "Loopback", {}, 8787);
    ASSERT_TRUE(at_loopback.ready());
    UsbFlowOptions o;
    o.adb.windows = false;
    make(o);
    DiscoveryOptions d;
    d.beacon_port = 0;
    d.beacon_address = "127.0.0.1";
    // With the browser's own scan and mDNS off, the phone awaited below is not one it found by
    // those means.
    d.scan = false;
    d.mdns = false;
    std::vector<DiscoveredPhone> seen;
    browser = std::make_shared<WebcamBrowser>([&](const std::vector<DiscoveredPhone>& p) { seen = p; }, d);

    // A stream report on the status line stays, though the scan found a
    // phone; the phone is in discovery's registry all the same.
    status = "Manual 10.0.0.5 · Stream OK 1280x720@30";
    flows->refresh_adb_forward();
    ASSERT_TRUE(loop->run_until([&] { return !browser->phones().empty(); }, 15s));
    // Pumps on after the phone is registered, so a status line posted late would still be caught.
    loop->run_for(300ms);
    EXPECT_EQ(status, "Manual 10.0.0.5 · Stream OK 1280x720@30");
    EXPECT_EQ(port_field, "8787");

    // Off Windows with nothing new, nothing is said.
    status = "Listening for phones…";
    flows->refresh_adb_forward();
    // The simulator is still answering, so silence here shows that a known phone does not count as
    // newly found. Silence cannot be awaited, hence the fixed pumping time.
    loop->run_for(1500ms);
    EXPECT_EQ(status, "Listening for phones…");
}

}  // namespace
}  // namespace qv
