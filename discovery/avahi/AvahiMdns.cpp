// The mDNS binding on Linux: Avahi's client library, talking to the
// avahi-daemon over the system D-Bus.
//
// Threads: Avahi's own poll thread runs every Avahi callback, with Avahi's
// lock held; those callbacks only record what they were told. Browse
// reports go from there into a bounded queue that this engine's report
// thread "ZT6W-mDNS" empties, calling the report function one report at a
// time, so a resolve (which blocks up to its time-out) runs on the report
// thread while the poll thread goes on. The engine's lock `m` guards the
// Avahi handles against close(); it is never held while waiting.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "discovery/MdnsEngine.h"
#include "discovery/MdnsService.h"
#include "platform/Thread.h"

namespace qv {

namespace {

// Reports waiting for the report thread, one per instance (a newer report
// of the same instance takes the older one's place). A network that
// announces more instances than this at once loses the newest reports
// beyond it, counted in `dropped`.
constexpr std::size_t MAX_PENDING_REPORTS = 256;
// Instances tracked by name; beyond this, new names are not reported.
constexpr std::size_t MAX_INSTANCES = 1024;

// "_quillmarshwebcam._tcp.local." → ("_quillmarshwebcam._tcp", "local").
std::pair<std::string, std::string> split_service_type(std::string t) {
    while (!t.empty() && t.back() == '.') t.pop_back();
    std::size_t dot = t.find('.');
    if (dot != std::string::npos) dot = t.find('.', dot + 1);
    if (dot == std::string::npos) return {t, "local"};
    return {t.substr(0, dot), t.substr(dot + 1)};
}

std::string escape_label(const std::string& label) {
    std::string out;
    for (char c : label) {
        if (c == '.' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

struct ResolveState {
    std::mutex m;
    std::condition_variable cv;
    bool v4_done = false, v6_done = false;
    std::optional<MdnsService> v4, v6;
};

// One answer of a resolver, as MdnsService.
MdnsService service_of(const AvahiAddress* a, uint16_t port, AvahiStringList* txt) {
    MdnsService s;
    s.port = port;
    if (a != nullptr) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, a);
        if (a->proto == AVAHI_PROTO_INET) {
            std::array<std::uint8_t, 4> bytes{};
            std::memcpy(bytes.data(), &a->data.ipv4.address, 4);
            s.ipv4.push_back(bytes);
        }
        if (text[0] != '\0') s.addresses.emplace_back(text);
    }
    for (AvahiStringList* l = txt; l != nullptr; l = avahi_string_list_get_next(l)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(l, &key, &value, &size) != 0) continue;
        s.txt.emplace_back(key ? key : "", value ? std::string(value, size) : std::string());
        avahi_free(key);
        avahi_free(value);
    }
    return s;
}

class AvahiEngine final : public MdnsEngine {
public:
    static MdnsOpenResult open() {
        auto e = std::shared_ptr<AvahiEngine>(new AvahiEngine);
        e->_poll = avahi_threaded_poll_new();
        if (e->_poll == nullptr) return {nullptr, false, "cannot create a poll thread"};
        int err = 0;
        e->_client = avahi_client_new(
            avahi_threaded_poll_get(e->_poll), AvahiClientFlags(0),
            [](AvahiClient*, AvahiClientState, void*) {}, nullptr, &err);
        if (e->_client == nullptr) {
            MdnsOpenResult r{nullptr, err == AVAHI_ERR_NO_DAEMON, avahi_strerror(err)};
            avahi_threaded_poll_free(e->_poll);
            e->_poll = nullptr;
            return r;
        }
        if (avahi_threaded_poll_start(e->_poll) < 0) {
            e->close();
            return {nullptr, false, "cannot start the poll thread"};
        }
        return {e, false, {}};
    }

    ~AvahiEngine() override { close(); }

    NetResult browse(const std::string& service_type, MdnsReport report) override {
        std::lock_guard lk(m);
        if (_closed) return NetResult::failure("closed");
        if (_browser != nullptr) return NetResult::failure("already browsing");
        auto [type, domain] = split_service_type(service_type);
        _queue = std::make_shared<Queue>();
        _queue->report = std::move(report);
        _queue->service_type = service_type;
        _type = type;
        _domain = domain;
        avahi_threaded_poll_lock(_poll);
        _browser =
            avahi_service_browser_new(_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                      domain.c_str(), AvahiLookupFlags(0), &AvahiEngine::_on_browse, this);
        const int err = _browser ? 0 : avahi_client_errno(_client);
        avahi_threaded_poll_unlock(_poll);
        if (_browser == nullptr) return NetResult::failure(avahi_strerror(err));
        std::shared_ptr<Queue> q = _queue;
        try {
            start_background_thread("ZT6W-mDNS", [q] { _report_loop(q); });
        } catch (const std::system_error& e) {
            return NetResult::failure(e.what());
        }
        return NetResult::success();
    }

    std::optional<MdnsService> resolve(const std::string& service_type, const std::string& instance,
                                       int timeout_ms) override {
        auto [type, domain] = split_service_type(service_type);
        const std::string label = mdns_first_label(instance);
        auto st = std::make_shared<ResolveState>();
        AvahiServiceResolver* r4 = nullptr;
        AvahiServiceResolver* r6 = nullptr;
        {
            std::lock_guard lk(m);
            if (_closed) return std::nullopt;
            avahi_threaded_poll_lock(_poll);
            r4 = avahi_service_resolver_new(_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, label.c_str(),
                                            type.c_str(), domain.c_str(), AVAHI_PROTO_INET,
                                            AvahiLookupFlags(0), &AvahiEngine::_on_resolved_v4, st.get());
            r6 = avahi_service_resolver_new(_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, label.c_str(),
                                            type.c_str(), domain.c_str(), AVAHI_PROTO_INET6,
                                            AvahiLookupFlags(0), &AvahiEngine::_on_resolved_v6, st.get());
            avahi_threaded_poll_unlock(_poll);
            _resolves.insert(st);
        }
        {
            std::unique_lock lk(st->m);
            if (r4 == nullptr) st->v4_done = true;
            if (r6 == nullptr) st->v6_done = true;
            // An IPv4 answer is what the host choice prefers: it ends the
            // wait at once; otherwise both answers (or the time-out).
            st->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
                return (st->v4_done && st->v4) || (st->v4_done && st->v6_done) || _closed_flag.load();
            });
        }
        {
            std::lock_guard lk(m);
            if (!_closed) {
                avahi_threaded_poll_lock(_poll);
                if (r4) avahi_service_resolver_free(r4);
                if (r6) avahi_service_resolver_free(r6);
                avahi_threaded_poll_unlock(_poll);
            }
            _resolves.erase(st);
        }
        std::lock_guard lk(st->m);
        if (!st->v4 && !st->v6) return std::nullopt;
        MdnsService s = st->v4 ? *st->v4 : *st->v6;
        if (st->v4 && st->v6)
            s.addresses.insert(s.addresses.end(), st->v6->addresses.begin(), st->v6->addresses.end());
        return s;
    }

    void close() override {
        std::shared_ptr<Queue> q;
        {
            std::lock_guard lk(m);
            if (_closed) return;
            _closed = true;
            _closed_flag.store(true);
            for (const auto& st : _resolves) {
                std::lock_guard slk(st->m);
                st->cv.notify_all();
            }
            // Ends the poll thread: no Avahi callback runs after this.
            if (_poll) avahi_threaded_poll_stop(_poll);
            if (_browser) avahi_service_browser_free(_browser);
            if (_client) avahi_client_free(_client);
            if (_poll) avahi_threaded_poll_free(_poll);
            _browser = nullptr;
            _client = nullptr;
            _poll = nullptr;
            q = _queue;
        }
        if (q) {
            std::lock_guard qlk(q->m);
            q->closed = true;
            q->cv.notify_all();
        }
    }

private:
    struct Queue {
        std::mutex m;
        std::condition_variable cv;
        std::deque<std::string> order;              // instances with a report waiting
        std::map<std::string, MdnsChange> pending;  // their latest report
        bool closed = false;
        std::uint64_t dropped = 0;
        MdnsReport report;  // set once before the thread starts
        std::string service_type;
    };

    AvahiEngine() = default;

    static void _report_loop(const std::shared_ptr<Queue>& q) {
        for (;;) {
            std::string instance;
            MdnsChange change;
            {
                std::unique_lock lk(q->m);
                q->cv.wait(lk, [&] { return q->closed || !q->order.empty(); });
                if (q->closed) return;
                instance = std::move(q->order.front());
                q->order.pop_front();
                change = q->pending[instance];
                q->pending.erase(instance);
            }
            try {
                q->report(change, q->service_type, instance);
            } catch (...) {
            }
        }
    }

    // Poll thread, Avahi's lock held.
    void _push(MdnsChange change, const std::string& instance) {
        Queue& q = *_queue;
        std::lock_guard lk(q.m);
        auto it = q.pending.find(instance);
        if (it != q.pending.end()) {
            // Added and then updated is still new; removed and added again
            // needs a fresh look.
            if (it->second == MdnsChange::added && change == MdnsChange::updated) return;
            it->second = (it->second == MdnsChange::removed && change == MdnsChange::added)
                             ? MdnsChange::updated
                             : change;
            return;
        }
        if (q.pending.size() >= MAX_PENDING_REPORTS) {
            ++q.dropped;
            return;
        }
        q.pending.emplace(instance, change);
        q.order.push_back(instance);
        q.cv.notify_one();
    }

    // Poll thread. The same instance is reported once per interface and
    // protocol it is seen on; the engine reports it added when first seen
    // and removed when the last of them goes.
    static void _on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                           AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                           AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiEngine*>(userdata);
        if (name == nullptr || type == nullptr || domain == nullptr) return;
        const std::string instance =
            escape_label(name) + "." + std::string(type) + "." + std::string(domain) + ".";
        auto& seen = self->_seen[instance];
        const std::pair<int, int> where{interface, protocol};
        if (event == AVAHI_BROWSER_NEW) {
            if (seen.empty() && self->_seen.size() > MAX_INSTANCES) {
                self->_seen.erase(instance);
                return;
            }
            const bool first = seen.empty();
            seen.insert(where);
            self->_push(first ? MdnsChange::added : MdnsChange::updated, instance);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            seen.erase(where);
            if (seen.empty()) {
                self->_seen.erase(instance);
                self->_push(MdnsChange::removed, instance);
            }
        } else if (seen.empty()) {
            self->_seen.erase(instance);
        }
    }

    static void _on_resolved(ResolveState* st, bool v4, AvahiResolverEvent event, const AvahiAddress* a,
                             uint16_t port, AvahiStringList* txt) {
        std::lock_guard lk(st->m);
        bool& done = v4 ? st->v4_done : st->v6_done;
        if (done) return;  // later changes of the record: the first answer stands
        done = true;
        if (event == AVAHI_RESOLVER_FOUND) (v4 ? st->v4 : st->v6) = service_of(a, port, txt);
        st->cv.notify_all();
    }
    static void _on_resolved_v4(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                                const char*, const char*, const char*, const char*, const AvahiAddress* a,
                                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        _on_resolved(static_cast<ResolveState*>(userdata), true, event, a, port, txt);
    }
    static void _on_resolved_v6(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                                const char*, const char*, const char*, const char*, const AvahiAddress* a,
                                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        _on_resolved(static_cast<ResolveState*>(userdata), false, event, a, port, txt);
    }

    std::mutex m;
    bool _closed = false;
    std::atomic<bool> _closed_flag{false};  // read by resolves while they wait
    AvahiThreadedPoll* _poll = nullptr;
    AvahiClient* _client = nullptr;
    AvahiServiceBrowser* _browser = nullptr;
    std::string _type, _domain;
    std::shared_ptr<Queue> _queue;
    std::set<std::shared_ptr<ResolveState>> _resolves;
    // Poll thread only: where each instance has been seen.
    std::map<std::string, std::set<std::pair<int, int>>> _seen;
};

}  // namespace

MdnsOpenResult open_mdns_engine() { return AvahiEngine::open(); }

}  // namespace qv
