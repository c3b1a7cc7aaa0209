#pragma once
// Discovery as the switcher uses it: the WebcamBrowser, started at
// start-up and stopped at shutdown, whose every snapshot is posted to the
// UI thread to be folded into the registry, and the operator's "Scan LAN"
// with the text it ends with.
//
// Threads: start(), scan_lan() and stop() on the UI thread. The change
// callback runs on discovery's threads and only posts; a "Scan LAN" runs
// on a worker thread of its own ("ZT6W-scanlan") and reaches the UI only
// by posting its completion. Both posts are direct ones: they go through
// while the app closes, and the poster drops them once the window is gone.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/WebcamBrowser.h"

namespace qv {

struct SourceDiscoveryHooks {
    // Hands a step to the UI thread from any thread, also while closing.
    std::function<void(std::function<void()>)> post_direct;
    // UI thread: the status line, a snapshot to fold, a rebuild of the tiles.
    std::function<void(const std::string&)> status_line;
    std::function<void(const std::vector<DiscoveredPhone>&)> on_discovered;
    std::function<void()> rebuild_tiles;
};

// Texts of "Scan LAN" beyond those of the scan itself.
inline constexpr const char* SCANNING_TEXT = "Scanning LAN…";
inline constexpr const char* SCANNING_OFF_TEXT = "LAN scan off (--no-scan) · listening for beacons and mDNS";
inline constexpr const char* NO_DISCOVERY_TEXT = "Scan LAN · discovery is not running";

// The completion text of a scan that newly found `found` phones, with
// `known` phones in the snapshot and the browser's error text.
std::string scan_completion_text(int found, std::size_t known, const std::optional<std::string>& error);

class SourceDiscovery {
public:
    SourceDiscovery(SourceDiscoveryHooks hooks, DiscoveryOptions options);
    ~SourceDiscovery();

    // Empty until start().
    std::shared_ptr<WebcamBrowser> browser;

    // Creates and starts the browser; the status line then shows its error
    // text or "Listening for phones…".
    void start();
    void scan_lan();
    void stop();

private:
    SourceDiscoveryHooks _hooks;
    DiscoveryOptions _options;
};

}  // namespace qv
