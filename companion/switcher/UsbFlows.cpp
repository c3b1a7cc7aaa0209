/*
 * Brings a phone on USB into the switcher in two stages: a worker thread that runs adb and looks
 * for streams, then a completion step on the UI thread that acts on what was found. The worker
 * gets its port, options, browser and poster by value at the start and hands its result on only by
 * posting. The set-up's completion files the best hit in the registry and then cuts to it by key;
 * the refresh's completion at most writes a status text and rebuilds the tiles.
 */
#include "companion/switcher/UsbFlows.h"

#include <algorithm>
#include <cctype>

#include "companion/switcher/Switcher.h"
#include "platform/Thread.h"

namespace qv {

namespace {

bool loopback(const std::string& host) { return host.rfind("127.", 0) == 0; }

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

std::string usb_no_hit_text(const AdbForwardResult& result) {
    if (result.ok) {
        return result.message +
               " · no Serve stream on USB. On the phone: Experimental → Serve to Vorodivor ON, keep the app "
               "open.";
    }
    // Only the lower-case copy is searched; the text shown keeps its own capitals.
    const std::string m = lower(result.message);
    if (m.find("no phone") != std::string::npos || m.find("unauthorized") != std::string::npos) {
        return result.message + " · Or enable USB tethering and tap USB again (uses 192.168.42.x).";
    }
    return result.message;
}

UsbFlows::UsbFlows(Switcher& switcher, std::function<std::shared_ptr<WebcamBrowser>()> browser,
                   UsbFlowHooks hooks, UsbFlowOptions options)
    : _switcher(switcher),
      _browser(std::move(browser)),
      _hooks(std::move(hooks)),
      _options(std::make_shared<const UsbFlowOptions>(std::move(options))) {}

int UsbFlows::_port_from_field(bool rewrite_when_bad) {
    const auto port = parse_port_text(_hooks.port_text ? _hooks.port_text() : std::string());
    // The bounds are those of a 32-bit int, so the cast keeps the value; 99999999999 falls through
    // to 8787, as does a text that is no number.
    if (port && *port >= INT32_MIN && *port <= INT32_MAX) return static_cast<int>(*port);
    if (rewrite_when_bad && _hooks.set_port_text) _hooks.set_port_text("8787");
    return 8787;
}

void UsbFlows::usb_setup() {
    const int port = _port_from_field(/*rewrite_when_bad=*/true);
    if (_hooks.status_line) _hooks.status_line("USB · setting up…");
    // `_browser()` is called here, on the UI thread, and the worker uses `this` only to pass it to
    // the posted step.
    start_background_thread("ZT6S-usb", [this, port, options = _options,
                                         browser = _browser ? _browser() : nullptr, post = _hooks.post] {
        // The forward comes before the probes, since a loopback route leads to the phone only
        // through it. Its result does not stop the probing: a tethered phone can answer even when
        // adb failed.
        const AdbForwardResult result = ensure_adb_forward(port, options->adb, options->adb_runner);
        std::vector<DiscoveredPhone> hits = probe_usb_paths({port, 8554, 1935}, options->routes);
        // Loopback (adb) before a tether address, then by address and port.
        std::stable_sort(hits.begin(), hits.end(), [](const DiscoveredPhone& a, const DiscoveredPhone& b) {
            const bool la = loopback(a.host), lb = loopback(b.host);
            if (la != lb) return la;
            if (a.host != b.host) return a.host < b.host;
            return a.port < b.port;
        });
        if (browser) {
            for (const auto& h : hits) {
                // Caught per hit, so one that throws neither keeps the others out nor stops the
                // completion from being posted.
                try {
                    browser->_upsert_phone(h);
                } catch (...) {
                }
            }
        }
        if (post) post([this, port, result, hits] { _on_setup_done(port, result, hits); });
    });
}

void UsbFlows::_on_setup_done(int port, const AdbForwardResult& result,
                              const std::vector<DiscoveredPhone>& hits) {
    if (hits.empty()) {
        if (_hooks.status_line) _hooks.status_line(usb_no_hit_text(result));
        if (_hooks.rebuild_tiles) _hooks.rebuild_tiles();
        return;
    }
    const DiscoveredPhone& best = hits.front();
    if (_hooks.set_fields) _hooks.set_fields(best.host, std::to_string(best.port));
    const std::string key = best.key();
    // A known source keeps its record, and with it any running connection; only the name is
    // refreshed.
    if (PhoneSourcePtr src = _switcher.sources.find(key)) {
        src->name = best.name;
    } else {
        _switcher.sources.append(_switcher.make_source(key, best.name, best.host, best.port));
    }
    if (!loopback(best.host)) {
        // The phone came by tether: a loopback source left from an earlier
        // adb set-up is stale, unless it is live.
        const std::string stale = "127.0.0.1:" + std::to_string(port);
        if (PhoneSourcePtr old = _switcher.sources.find(stale); old && !old->connected) {
            // Program is cleared before the source stops, and the record goes last because
            // stop_source() is given only the key.
            if (_switcher.pgm_key->is(stale)) _switcher.set_pgm({});
            _switcher.stop_source(stale);
            _switcher.sources.erase(stale);
        }
    }
    if (_hooks.rebuild_tiles) _hooks.rebuild_tiles();
    const std::string via = loopback(best.host) ? "ADB" : "USB tether";
    if (_hooks.status_line) {
        _hooks.status_line("USB · " + via + " · " + best.host + ":" + std::to_string(best.port) +
                           " · going on-air…");
    }
    // Comes last: the record must be filed under the key by now, and a status text from the cut is
    // not overwritten by the one above.
    _switcher.cut_key(key);
}

void UsbFlows::refresh_adb_forward() {
    const int port = _port_from_field(/*rewrite_when_bad=*/false);
    start_background_thread(
        "ZT6S-adbrefresh", [this, port, options = _options, browser = _browser ? _browser() : nullptr,
                            post = _hooks.post_direct] {
            const AdbForwardResult result = ensure_adb_forward(port, options->adb, options->adb_runner);
            int found = 0;
            // When adb failed no scan runs, so `found` stays 0 and the status text comes from
            // adb's message alone.
            if (browser && result.ok) {
                try {
                    found = browser->scan_usb({port});
                } catch (...) {
                    found = 0;
                }
            }
            if (post) post([this, result, found] { _on_refresh_done(result, found); });
        });
}

std::optional<std::string> refresh_status_text(const std::string& now, const AdbForwardResult& result,
                                               int found) {
    // A stream report or a camera error says more than adb would.
    if (now.rfind("Softcam error", 0) == 0 || now.rfind("Camera error", 0) == 0 ||
        now.find("Stream OK") != std::string::npos)
        return std::nullopt;
    if (found > 0) return result.message + " · USB phone found";
    // An ok result with 0 devices and nothing found falls through to the end and leaves the status
    // line alone.
    if (result.ok && result.devices > 0) return result.message;
    if (!result.ok) return result.message;
    return std::nullopt;
}

void UsbFlows::_on_refresh_done(const AdbForwardResult& result, int found) {
    // Read now, not when the refresh began, so a stream that came up while adb was running keeps
    // its text.
    const std::string now = _hooks.status_text ? _hooks.status_text() : std::string();
    const auto text = refresh_status_text(now, result, found);
    if (text && _hooks.status_line) _hooks.status_line(*text);
    if (text && found > 0 && _hooks.rebuild_tiles) _hooks.rebuild_tiles();
}

}  // namespace qv
