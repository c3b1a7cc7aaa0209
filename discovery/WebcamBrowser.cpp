/*
 * Keeps a registry of found phones, keyed by host and port, and hands a sorted snapshot to the
 * callback after changes. Beacons, mDNS reports and probe scans feed it from different threads and
 * meet in _upsert_phone, which merges entries taken for the same phone. Registry, error text,
 * socket and engine have a lock each, and the callback runs with none of them held. start() needs
 * a browser owned by a shared_ptr, because its threads and reports refer back to it. stop() ends
 * the listener and the mDNS browse, but not a scan under way.
 */
#include "discovery/WebcamBrowser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <thread>

#include "discovery/BeaconParser.h"
#include "discovery/DiscoveryConstants.h"
#include "discovery/MdnsService.h"
#include "net/UdpSocket.h"
#include "platform/Thread.h"

namespace qv {

namespace {

// Names of this form are made up from an address when a phone gave none, so two equal ones are no
// sign of the same phone.
bool is_generic_name(const std::string& name) { return name.starts_with("Phone "); }

std::string lower_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Sorts by the label in lower case, built once per phone instead of at each comparison. Phones
// whose labels differ only in case keep the order they came in.
void sort_snapshot(std::vector<DiscoveredPhone>& phones) {
    std::vector<std::pair<std::string, DiscoveredPhone>> keyed;
    keyed.reserve(phones.size());
    // std::move is only a cast here: the label is worked out before emplace_back moves the phone
    // away.
    for (auto& p : phones) keyed.emplace_back(lower_ascii(p.label()), std::move(p));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    phones.clear();
    for (auto& [label, p] : keyed) phones.push_back(std::move(p));
}

std::chrono::milliseconds to_ms(double s) {
    return std::chrono::milliseconds(static_cast<long long>(s * 1000.0));
}

// Clears the scanning flag however the scan ends.
struct ScanFlag {
    std::atomic<bool>& flag;
    ~ScanFlag() { flag.store(false); }
};

}  // namespace

WebcamBrowser::WebcamBrowser(ChangeCallback on_change, DiscoveryOptions options)
    : _on_change(std::move(on_change)), _options(std::move(options)) {}

// The last reference may be let go on the listener or scan thread itself; stop() joins no thread,
// so none can end up waiting for itself.
WebcamBrowser::~WebcamBrowser() { stop(); }

// --- registry ------------------------------------------------------------------

bool WebcamBrowser::_upsert_phone(const DiscoveredPhone& phone) {
    // True means a new key, or that another entry gave way to this one. A changed name or control
    // port under a known key is stored and reported but gives false, so scans do not count it.
    const std::string key = phone.key();
    bool dropped = false;
    bool had_previous = false;
    {
        std::lock_guard lk(_lock);
        const bool own_name = !phone.name.empty() && !is_generic_name(phone.name);
        for (auto it = _phones.begin(); it != _phones.end();) {
            const DiscoveredPhone& e = it->second;
            const bool alias = it->first != key &&
                               (e.host == phone.host || (own_name && !e.name.empty() &&
                                                         !is_generic_name(e.name) && e.name == phone.name));
            if (alias) {
                // From here on `e` refers to an erased entry and must not be read.
                it = _phones.erase(it);
                dropped = true;
            } else {
                ++it;
            }
        }
        auto prev = _phones.find(key);
        had_previous = prev != _phones.end();
        // Phones repeat their beacons; one that matches the stored entry ends here without a
        // callback.
        if (had_previous && prev->second == phone && !dropped) return false;
        DiscoveredPhone stored = phone;
        if (had_previous && is_generic_name(phone.name) && !is_generic_name(prev->second.name))
            stored.name = prev->second.name;
        _phones[key] = std::move(stored);
    }
    // Called after the lock is released, because _emit takes it again through phones().
    _emit();
    return !had_previous || dropped;
}

// The callback runs on whichever thread made the change: the listener, the mDNS report thread or a
// scanning one. The snapshot is read afresh, so it may already hold a change another thread has
// just made.
void WebcamBrowser::_emit() {
    std::vector<DiscoveredPhone> snapshot = phones();
    if (_on_change) _on_change(snapshot);
}

std::vector<DiscoveredPhone> WebcamBrowser::phones() const {
    std::vector<DiscoveredPhone> out;
    {
        std::lock_guard lk(_lock);
        out.reserve(_phones.size());
        for (const auto& [key, p] : _phones) out.push_back(p);
    }
    // Sorted on the copy, after the lock is released, so building the labels holds up no thread
    // that reports a phone.
    sort_snapshot(out);
    return out;
}

bool WebcamBrowser::_registry_empty() const {
    std::lock_guard lk(_lock);
    return _phones.empty();
}

// --- error slot ----------------------------------------------------------------

std::optional<std::string> WebcamBrowser::error() const {
    std::lock_guard lk(_error_lock);
    return _error;
}

void WebcamBrowser::_set_error(std::optional<std::string> text) {
    std::lock_guard lk(_error_lock);
    _error = std::move(text);
}

// Test and write happen under one lock, so an error set in between is not overwritten. mDNS
// failures come through here and leave a UDP error from the same start in place.
void WebcamBrowser::_set_error_if_none(const std::string& text) {
    std::lock_guard lk(_error_lock);
    if (!_error) _error = text;
}

// --- start and stop ------------------------------------------------------------

std::optional<std::string> WebcamBrowser::start() {
    // Without this, a second start() would leave the earlier listener thread running on its old
    // socket.
    stop();
    _start_udp();
    _start_mdns();
    // Read before the scan thread starts, so that scan's own outcome cannot slip into the return
    // value.
    std::optional<std::string> started = error();
    if (_options.scan) {
        // The strong reference keeps the browser alive until the scan is done, even if its owner
        // lets go earlier.
        std::shared_ptr<WebcamBrowser> self = shared_from_this();
        try {
            start_background_thread("ZT6W-scan", [self] { self->scan_lan(); });
        } catch (const std::system_error&) {
            // No thread for the start-up scan: "Scan LAN" still runs one.
        }
    }
    return started;
}

// May be called repeatedly or before start(): each handle is moved out of its member under the
// lock, so a second call finds null and skips it. The handles are then used with no lock held.
void WebcamBrowser::stop() {
    std::shared_ptr<MdnsEngine> engine;
    {
        std::lock_guard lk(_mdns_lock);
        engine = std::move(_mdns);
    }
    if (engine) {
        try {
            engine->close();
        } catch (...) {
        }
    }
    std::shared_ptr<UdpSocket> sock;
    std::shared_ptr<StopEvent> stop;
    {
        std::lock_guard lk(_udp_lock);
        sock = std::move(_udp_sock);
        stop = std::move(_stop);
    }
    // The flag goes up before the socket wakes the listener; a receive that ends in an error then
    // finds it set and leaves without the pause.
    if (stop) stop->set();
    // Wakes the listener at once; the socket is closed by whichever of the
    // two lets go of it last.
    if (sock) sock->shutdown();
}

int WebcamBrowser::beacon_port() const {
    std::lock_guard lk(_udp_lock);
    return _udp_sock ? _udp_sock->port() : 0;
}

// --- beacon listener -------------------------------------------------------------

void WebcamBrowser::_start_udp() {
    UdpBindResult b = UdpSocket::bind(_options.beacon_address, _options.beacon_port, {true, true});
    // A failed bind goes to the error slot and start() carries on, so mDNS and scans work without
    // beacons.
    if (!b.ok) {
        _set_error("UDP listen :" + std::to_string(_options.beacon_port) + " failed (" + b.message + ")");
        return;
    }
    auto sock = std::make_shared<UdpSocket>(std::move(b.socket));
    auto stop = std::make_shared<StopEvent>();
    {
        std::lock_guard lk(_udp_lock);
        _udp_sock = sock;
        _stop = stop;
    }
    // The loop owns the socket and the stop event but holds the browser weakly, locking it for one
    // datagram at a time. A waiting listener therefore does not keep the browser alive, and the
    // destructor can run and end it.
    std::weak_ptr<WebcamBrowser> weak = weak_from_this();
    const auto timeout = to_ms(_options.beacon_receive_timeout_s);
    auto loop = [weak, sock, stop, timeout] {
        // A datagram longer than a beacon may be shows as truncated and is
        // dropped whole.
        std::vector<std::uint8_t> buf(BEACON_MAX_BYTES);
        while (!stop->is_set()) {
            const UdpRecvResult r = sock->recv_from(buf, timeout);
            if (r.status == UdpRecvStatus::data) {
                auto self = weak.lock();
                if (!self) return;
                self->_handle_beacon(std::span(buf.data(), r.size), r.from_host);
            } else if (r.status == UdpRecvStatus::closed) {
                return;
            } else if (r.status == UdpRecvStatus::error) {
                if (stop->is_set()) return;
                // Keeps an error that comes back at once from turning the loop into a busy spin.
                stop->wait_for(std::chrono::milliseconds(200));
            }
            // timed out or truncated: next pass.
        }
    };
    try {
        start_background_thread("ZT6W-UDP", std::move(loop));
    } catch (const std::system_error& e) {
        _set_error("UDP listen :" + std::to_string(_options.beacon_port) + " failed (" + e.what() + ")");
        // No thread will read this socket, so it is let go and beacon_port() gives 0 again.
        std::lock_guard lk(_udp_lock);
        _udp_sock.reset();
        _stop.reset();
    }
}

// Runs on the listener thread. A datagram that is no beacon leaves the error text alone; a valid
// one clears it even when the registry already knew the phone, since beacons evidently arrive.
void WebcamBrowser::_handle_beacon(std::span<const std::uint8_t> data, const std::string& from_host) {
    const std::optional<DiscoveredPhone> phone = parse_beacon(data, from_host);
    if (!phone) return;
    _upsert_phone(*phone);
    _set_error(std::nullopt);
}

// --- scans -------------------------------------------------------------------------

int WebcamBrowser::scan_usb(const PortList& ports) {
    // Counts changes, not hits: a phone already registered under its key adds nothing unless it
    // displaces another entry. The scanning flag is not touched, so this can run beside a LAN
    // scan.
    int count = 0;
    for (const DiscoveredPhone& p : probe_usb_paths(ports, _options.usb))
        if (_upsert_phone(p)) ++count;
    if (count > 0) _set_error(std::nullopt);
    return count;
}

int WebcamBrowser::scan_lan(const PortList& ports) {
    if (!_options.scan) return 0;
    // Tests and sets the flag in one step, so of two callers at once one scans and the other gets
    // 0 immediately. The guard has to come after this line; placed before it, a refused call would
    // clear the flag of the scan still running.
    if (_scanning.exchange(true)) return 0;
    ScanFlag flag{_scanning};
    int count = scan_usb(ports);
    std::vector<std::string> hosts;
    const std::vector<std::string> own = _options.local_ipv4s ? _options.local_ipv4s() : _local_ipv4s();
    for (const std::string& a : own)
        for (std::string& h : _subnet_hosts(a))
            if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(std::move(h));
    if (!hosts.empty()) count += _sweep(hosts, ports);
    // Finding nothing new is an error only while no phone is known. With a count of 0 and a filled
    // registry neither branch runs and the text stays as it was.
    if (count == 0 && _registry_empty()) {
        _set_error(NO_PHONE_FOUND_TEXT);
    } else if (count > 0) {
        _set_error(std::nullopt);
    }
    return count;
}

// Every host and port probed by a pool of workers, at most
// max_probes_in_flight at once; the hits are upserted here, on the
// scanning thread, in the order the probes finish. Waits for every probe.
int WebcamBrowser::_sweep(const std::vector<std::string>& hosts, const PortList& ports) {
    // Points into `hosts`, which the caller keeps until the sweep returns; the workers are joined
    // before that.
    struct Job {
        const std::string* host;
        int port;
    };
    std::vector<Job> jobs;
    jobs.reserve(hosts.size() * ports.size());
    for (const std::string& h : hosts)
        for (int p : ports) jobs.push_back({&h, p});
    if (jobs.empty()) return 0;

    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        std::deque<DiscoveredPhone> hits;
        std::size_t finished = 0;
    } shared;
    std::atomic<std::size_t> next{0};
    const double timeout_s = _options.lan_timeout_s;
    auto work = [&] {
        set_current_thread_name("ZT6W-probe");
        for (;;) {
            // Hands each index to exactly one worker. The counter runs past the end once per
            // worker, which is how each learns that no job is left.
            const std::size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            std::optional<DiscoveredPhone> hit = probe_zt6s(*jobs[i].host, jobs[i].port, timeout_s);
            {
                // The hit and the count change under one lock; otherwise the scanning thread could
                // see the last job finished while its hit was still missing, and leave without it.
                std::lock_guard lk(shared.m);
                if (hit) shared.hits.push_back(std::move(*hit));
                ++shared.finished;
            }
            shared.cv.notify_one();
        }
    };
    // Between one worker and one per job: 6 jobs with a limit of 64 get 6 workers, 759 jobs get
    // 64, and a limit of 0 or less counts as 1. The maximum is taken before the cast, which would
    // turn a negative limit into a huge number.
    const std::size_t n_workers = std::min<std::size_t>(
        jobs.size(), static_cast<std::size_t>(std::max(1, _options.max_probes_in_flight)));
    std::vector<std::thread> workers;
    workers.reserve(n_workers);
    for (std::size_t i = 0; i < n_workers; ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer workers: the sweep takes longer, nothing is left out
        }
    }
    if (workers.empty()) work();  // not even one: this thread probes alone

    int count = 0;
    for (;;) {
        std::unique_lock lk(shared.m);
        shared.cv.wait(lk, [&] { return !shared.hits.empty() || shared.finished == jobs.size(); });
        // An empty queue after the wait means that every job has finished. Testing the queue
        // instead of the count makes sure that hits still waiting at the end are taken first.
        if (shared.hits.empty()) break;
        DiscoveredPhone hit = std::move(shared.hits.front());
        shared.hits.pop_front();
        // Released for the upsert, whose callback may take long; the workers can go on delivering
        // meanwhile.
        lk.unlock();
        if (_upsert_phone(hit)) ++count;
    }
    // The workers use this function's locals by reference, and destroying a thread not yet joined
    // would end the program.
    for (auto& t : workers) t.join();
    return count;
}

// --- mDNS ----------------------------------------------------------------------------

void WebcamBrowser::_start_mdns() {
    if (!_options.mdns) return;
    MdnsOpenResult opened = _options.open_mdns ? _options.open_mdns() : open_mdns_engine();
    if (!opened.engine) {
        _set_error_if_none((opened.missing ? "mDNS optional missing (" : "mDNS: ") + opened.message +
                           (opened.missing ? ")" : ""));
        return;
    }
    std::shared_ptr<MdnsEngine> engine = opened.engine;
    {
        // Stored before the browse starts, so stop() also closes an engine whose browse failed.
        std::lock_guard lk(_mdns_lock);
        _mdns = engine;
    }
    // The listener holds the browser weakly: the engine it is handed to
    // belongs to the browser.
    std::weak_ptr<WebcamBrowser> weak = weak_from_this();
    // Weak as well: an engine whose own report held it strongly would keep itself alive.
    std::weak_ptr<MdnsEngine> weak_engine = engine;
    const NetResult b = engine->browse(
        std::string(SERVICE_TYPE),
        [weak, weak_engine](MdnsChange change, const std::string& type, const std::string& instance) {
            auto self = weak.lock();
            if (!self) return;
            if (change == MdnsChange::removed) {
                self->_remove_mdns(instance);
            } else if (auto e = weak_engine.lock()) {
                self->_upsert_mdns(*e, type, instance);
            }
        });
    if (!b.ok) _set_error_if_none("mDNS: " + b.message);
}

void WebcamBrowser::_upsert_mdns(MdnsEngine& engine, const std::string& service_type,
                                 const std::string& instance) {
    try {
        // Blocks the engine's report thread for up to the time-out, so later reports queue behind
        // it. No lock is held meanwhile, and the registry stays usable.
        const std::optional<MdnsService> s =
            engine.resolve(service_type, instance, _options.mdns_resolve_timeout_ms);
        if (!s) return;
        if (const std::optional<DiscoveredPhone> phone = phone_from_mdns(instance, *s)) _upsert_phone(*phone);
    } catch (...) {
        // A resolve that fails in any way leaves the registry as it was.
    }
}

void WebcamBrowser::_remove_mdns(const std::string& instance) {
    const std::string short_name = mdns_first_label(instance);
    {
        std::lock_guard lk(_lock);
        std::erase_if(_phones, [&](const auto& kv) { return kv.second.name == short_name; });
    }
    // Sent even when no entry matched, so the callback may get the same list again.
    _emit();
}

}  // namespace qv
