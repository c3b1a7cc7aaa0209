#pragma once
// The discovery registry: every phone that discovery has found, one entry
// per source key, fed by the beacon listener, the LAN and USB scans, mDNS
// browsing and the USB flows, and reported after every change through one
// change callback as a snapshot sorted by label (lower-cased).
//
// Alias collapsing: one host holds at most one entry whatever its port,
// and one name of its own (not a generic "Phone {host}") at most one entry
// whatever its host; the newest report wins. A generic name never replaces
// a known name under the same key.
//
// Threads:
//   - construction, start(), stop(), phones() and error(): the UI thread;
//   - the beacon listener "ZT6W-UDP", the start-up scan "ZT6W-scan" (with
//     its probe workers "ZT6W-probe"), any thread that calls scan_lan() or
//     scan_usb(), the mDNS component's report thread and the USB flows all
//     upsert; the change callback runs on the thread that made the change,
//     after the registry lock is released, and must not block.
// `_lock` guards the registry only and is never held while calling out;
// the error text has a lock of its own; the listener's socket is shut
// down by stop() and released by the last thread that holds it.
// Background threads hold the browser by shared pointer, so create it with
// std::make_shared; none of them is ever joined.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/StopEvent.h"
#include "discovery/DiscoveredPhone.h"
#include "discovery/MdnsEngine.h"
#include "discovery/Probes.h"

namespace qv {

class UdpSocket;

// What discovery listens on and sweeps; the defaults are the real ones.
struct DiscoveryOptions {
    std::string beacon_address = "0.0.0.0";
    int beacon_port = 8799;  // BEACON_PORT; 0: a free port (tests)
    double beacon_receive_timeout_s = 1.0;
    // Off: start() runs no start-up scan and scan_lan() probes nothing (the
    // operator's --no-scan); beacons and mDNS go on.
    bool scan = true;
    // Off: no mDNS browsing at all, and nothing said about it.
    bool mdns = true;
    MdnsOpener open_mdns;  // null: the platform's binding (open_mdns_engine)
    int mdns_resolve_timeout_ms = 3000;
    // The LAN sweep.
    double lan_timeout_s = 0.35;
    int max_probes_in_flight = 64;
    UsbRoutes usb;
    // The machine's addresses whose /24 networks are swept; null: _local_ipv4s.
    std::function<std::vector<std::string>()> local_ipv4s;
};

// Texts of the error slot.
inline constexpr const char* NO_PHONE_FOUND_TEXT =
    "No phone found. Enable Experimental → Serve to Vorodivor, same Wi‑Fi, or USB + ADB (host 127.0.0.1).";

class WebcamBrowser : public std::enable_shared_from_this<WebcamBrowser> {
public:
    using ChangeCallback = std::function<void(const std::vector<DiscoveredPhone>&)>;

    explicit WebcamBrowser(ChangeCallback on_change, DiscoveryOptions options = {});
    ~WebcamBrowser();
    WebcamBrowser(const WebcamBrowser&) = delete;
    WebcamBrowser& operator=(const WebcamBrowser&) = delete;

    // Stops what runs, then starts the beacon listener, mDNS browsing and
    // (unless scanning is off) one LAN scan on a thread of its own. The
    // registry is kept. Returns the error text the listener and mDNS left,
    // taken before the scan begins: the scan's own text comes into error()
    // later, and on a network with nothing to sweep it can come before the
    // caller looks.
    std::optional<std::string> start();
    // Ends listening and browsing; a scan under way runs to its end.
    void stop();

    std::vector<DiscoveredPhone> phones() const;
    std::optional<std::string> error() const;
    // The port the beacon listener is bound to (0 when not listening).
    int beacon_port() const;
    const DiscoveryOptions& options() const { return _options; }

    // Insert or update one record with alias collapsing; true when its key
    // was new or another entry was dropped for it. Calls the change
    // callback unless nothing changed at all.
    bool _upsert_phone(const DiscoveredPhone& phone);
    void _emit();

    // The beacon listener and one datagram from `from_host`.
    void _start_udp();
    void _handle_beacon(std::span<const std::uint8_t> data, const std::string& from_host);

    // Scans: the number of hits new to the registry. scan_lan returns 0 at
    // once while another LAN scan runs, and when scanning is off.
    int scan_usb(const PortList& ports = default_ports());
    int scan_lan(const PortList& ports = default_ports());
    bool scanning() const { return _scanning.load(); }

    // mDNS: browsing, and what an added, updated or removed report does.
    void _start_mdns();
    void _upsert_mdns(MdnsEngine& engine, const std::string& service_type, const std::string& instance);
    void _remove_mdns(const std::string& instance);

private:
    void _set_error(std::optional<std::string> text);
    void _set_error_if_none(const std::string& text);
    bool _registry_empty() const;
    int _sweep(const std::vector<std::string>& hosts, const PortList& ports);

    ChangeCallback _on_change;
    const DiscoveryOptions _options;

    mutable std::mutex _lock;  // over _phones
    std::map<std::string, DiscoveredPhone> _phones;

    mutable std::mutex _error_lock;
    std::optional<std::string> _error;

    // The running listener's socket and stop event; each start makes new ones.
    mutable std::mutex _udp_lock;
    std::shared_ptr<UdpSocket> _udp_sock;
    std::shared_ptr<StopEvent> _stop;

    mutable std::mutex _mdns_lock;
    std::shared_ptr<MdnsEngine> _mdns;

    std::atomic<bool> _scanning{false};
};

}  // namespace qv
