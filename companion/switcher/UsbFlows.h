#pragma once
// The two ways a phone on USB comes in: the operator's "USB" (adb forwards
// the ports, the USB routes are probed, and the best hit goes on Program
// at once) and the quiet refresh shortly after start-up (adb forwards, a
// USB scan runs, and the status line hears of it only when there is
// something to say). The slow part of each runs on a worker thread of its
// own; only the completion step, on the UI thread, touches the registry,
// the fields and the status line.
//
// Threads: usb_setup() and refresh_adb_forward() on the UI thread. Their
// workers call adb, open probe sockets and upsert into the discovery
// registry; they reach the UI only by posting. The set-up's completion is
// dropped once the app is closing; the refresh's goes through and is
// dropped by the poster once the window is gone.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "discovery/Probes.h"
#include "discovery/WebcamBrowser.h"
#include "usb/AdbForward.h"

namespace qv {

class Switcher;

struct UsbFlowHooks {
    std::function<void(std::function<void()>)> post;         // dropped once closing
    std::function<void(std::function<void()>)> post_direct;  // also while closing
    // UI thread: the port field's text, both fields, the status line.
    std::function<std::string()> port_text;
    std::function<void(const std::string&)> set_port_text;
    std::function<void(const std::string& host, const std::string& port)> set_fields;
    std::function<std::string()> status_text;
    std::function<void(const std::string&)> status_line;
    std::function<void()> rebuild_tiles;
};

// How adb is found and run and where the USB probes look; the defaults
// are the real ones.
struct UsbFlowOptions {
    AdbEnvironment adb = AdbEnvironment::current();
    AdbRunner adb_runner;
    UsbRoutes routes;
};

// The status text of a set-up that found no phone, for adb's result.
std::string usb_no_hit_text(const AdbForwardResult& result);

// What the start-up refresh says, with `now` on the status line and
// `found` phones new to discovery: nothing when a stream report or a
// camera error is showing, or when adb was skipped and nothing was found.
std::optional<std::string> refresh_status_text(const std::string& now, const AdbForwardResult& result,
                                               int found);

class UsbFlows {
public:
    // `browser` gives the discovery registry (null when discovery does not
    // run); the hits of a set-up are upserted into it.
    UsbFlows(Switcher& switcher, std::function<std::shared_ptr<WebcamBrowser>()> browser, UsbFlowHooks hooks,
             UsbFlowOptions options = {});

    // "USB", and "Add & go on-air" with an address only USB reaches.
    void usb_setup();
    // The start-up refresh.
    void refresh_adb_forward();

private:
    int _port_from_field(bool rewrite_when_bad);
    void _on_setup_done(int port, const AdbForwardResult& result, const std::vector<DiscoveredPhone>& hits);
    void _on_refresh_done(const AdbForwardResult& result, int found);

    Switcher& _switcher;
    std::function<std::shared_ptr<WebcamBrowser>()> _browser;
    UsbFlowHooks _hooks;
    std::shared_ptr<const UsbFlowOptions> _options;  // shared with the workers
};

}  // namespace qv
