/*
 * Judges how each source is doing and turns its running counters into rates and display text. A
 * poll walks the registry, takes every source's health and counters at one shared time, and
 * derives rates from the difference to the previous poll. It then replaces the stored figures and
 * passes them to the listeners. The text functions below work only on those results, so they need
 * neither the registry nor the monitor.
 */
#include "companion/switcher/SourceMonitor.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "zt6s/ControlClient.h"

namespace qv {

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SourceMonitor::SourceMonitor(const SourceRegistry& sources, MonitorOptions options)
    : _sources(sources), _options(options) {}

SourceHealth SourceMonitor::health(const PhoneSource& src) const { return health(src, steady_now_ns()); }

// Takes the time as a parameter so that one poll measures all sources against the same instant. It
// must come from the steady clock, since it is compared with the connect and picture times.
SourceHealth SourceMonitor::health(const PhoneSource& src, std::int64_t now_ns) const {
    SourceHealth h;
    if (!src.connected) {
        // A pending attempt is tested first, so a new try hides an earlier unreachable result. The
        // early return leaves the picture age and control state at their defaults.
        if (src.pending) {
            h.signal = SignalState::connecting;
        } else if (src.unreachable) {
            h.signal = SignalState::unreachable;
        } else {
            h.signal = SignalState::idle;
        }
        return h;
    }
    const SourceConnection& conn = *src.conn;
    const ReceiverCountsSnapshot rx = conn.receiver.snapshot();
    const std::int64_t last_ns = conn.decode.last_picture_ns.load();
    const std::int64_t since_connect_ns = now_ns - static_cast<std::int64_t>(conn.connect_mono * 1e9);
    const double limit_ns = _options.no_video_s * 1e9;
    // -1 stands for no picture yet on this connection; the text functions test for a negative age.
    h.since_picture_s = last_ns > 0 ? static_cast<double>(now_ns - last_ns) / 1e9 : -1.0;
    // Both conditions are needed: past failures no longer count once the receiver is streaming.
    if (!rx.streaming && rx.failed_in_a_row > 0) {
        h.reconnecting = true;
        h.attempt = rx.failed_in_a_row;
    }
    if (rx.attempts == 0 && last_ns == 0) {
        // No receiver has run on this connection yet: nothing is known.
        h.signal = SignalState::connecting;
    } else if (last_ns > 0 && static_cast<double>(now_ns - last_ns) <= limit_ns && rx.streaming) {
        // Live needs a recent picture and a running stream. If the stream stops, the source
        // becomes no_signal at once, even when its last picture is well within the limit.
        h.signal = SignalState::live;
    } else if (last_ns == 0 && !h.reconnecting && static_cast<double>(since_connect_ns) <= limit_ns) {
        // Grace period for the first picture: it ends when no_video_s has passed since the
        // connect, or sooner if a receiver attempt has failed.
        h.signal = SignalState::connecting;
    } else {
        h.signal = SignalState::no_signal;
    }
    // Only a connect that was made can have left the control channel down.
    h.control_down = conn.attempt && !src.control_connecting->load() && !src.control_connect_queued->load() &&
                     src.control && (!src.control->is_connected() || !src.control->answering());
    return h;
}

// The pointer leads into the stored figures, so it is good only until the next poll that takes new
// ones. Don't keep it.
const SourceFigures* SourceMonitor::figures_for(const std::string& key) const {
    for (const SourceFigures& f : _figures) {
        if (f.key == key) return &f;
    }
    return nullptr;
}

bool SourceMonitor::poll() { return poll(steady_now_ns()); }

bool SourceMonitor::poll(std::int64_t now_ns) {
    // A last time of 0 means never polled, so the first call goes through. With figures_every_s at
    // 1, a call 0.9 s after the last one returns false and leaves figures and listeners alone.
    if (_last_poll_ns != 0 && static_cast<double>(now_ns - _last_poll_ns) < _options.figures_every_s * 1e9)
        return false;
    _last_poll_ns = now_ns;
    std::vector<SourceFigures> out;
    std::map<std::string, Previous> next;
    for (const std::string& key : _sources.keys()) {
        const PhoneSourcePtr src = _sources.find(key);
        if (!src) continue;
        SourceFigures f;
        f.key = key;
        f.name = src->name;
        f.health = health(*src, now_ns);
        // Read for unconnected sources too, so every source in the registry must hold a
        // connection, if only an idle one. The copied pointer keeps it alive while its counters
        // are read.
        const SourceConnectionPtr conn = src->conn;
        const FrameBufferCounters q = conn->buffer->counters();
        const DecodeCountsSnapshot d = conn->decode.snapshot();
        const ReceiverCountsSnapshot rx = conn->receiver.snapshot();
        f.units = q.received_units;
        f.video_bytes = q.received_bytes;
        f.stream_bytes = rx.bytes;
        f.width = d.width;
        f.height = d.height;
        f.queue_depth = conn->buffer->depth();
        f.resyncs = d.backlog_resyncs + d.decode_failures + q.overflows;
        f.dropped = q.discarded_waiting + q.dropped_overflow + q.dropped_backlog + q.dropped_resync;
        Previous now{conn.get(), now_ns, q.received_units, q.received_bytes, d.units, d.decode_ns};
        auto it = _previous.find(key);
        // Counters belong to one connection, so a difference across a reconnect would mean
        // nothing. Rates keep their defaults on a source's first poll, after a new connection, or
        // when no time has passed.
        if (it != _previous.end() && it->second.connection == conn.get() && now_ns > it->second.at_ns) {
            const Previous& p = it->second;
            const double dt = static_cast<double>(now_ns - p.at_ns) / 1e9;
            f.fps = static_cast<double>(now.units - p.units) / dt;
            // Bytes to kilobits per second: 500,000 bytes over 2 s is 500,000 x 8 / 1000 / 2 =
            // 2000.
            f.kbps = static_cast<double>(now.bytes - p.bytes) * 8.0 / 1000.0 / dt;
            // Guards the division when nothing was decoded in between. Otherwise it is the mean
            // per unit: 90,000,000 ns over 30 units gives 3 ms.
            if (now.decoded > p.decoded) {
                f.decode_ms = static_cast<double>(now.decode_ns - p.decode_ns) / 1e6 /
                              static_cast<double>(now.decoded - p.decoded);
            }
        }
        next[key] = now;
        out.push_back(std::move(f));
    }
    // Replacing the whole map also forgets sources that have left the registry.
    _previous = std::move(next);
    _figures = std::move(out);
    // Called after the swap, so a listener that looks up figures_for gets the new values.
    for (auto& l : _listeners) l(_figures);
    return true;
}

// One tag at most: a lost signal hides a control fault, which shows only when the signal itself
// has no tag.
std::string signal_tag(const SourceHealth& h) {
    switch (h.signal) {
        case SignalState::no_signal:
            return "NO SIGNAL";
        case SignalState::unreachable:
            return "UNREACHABLE";
        default:
            return h.control_down ? "CONTROL DOWN" : "";
    }
}

// Joins the parts that apply, for example "reconnecting · attempt 3 · control down". Live and idle
// add no signal part, so the result can be empty.
std::string health_text(const SourceHealth& h) {
    std::string out;
    auto add = [&](const std::string& part) {
        if (!out.empty()) out += " · ";
        out += part;
    };
    switch (h.signal) {
        case SignalState::unreachable:
            add("unreachable");
            break;
        case SignalState::no_signal:
            if (h.reconnecting) {
                add("reconnecting · attempt " + std::to_string(h.attempt));
            } else if (h.since_picture_s >= 0) {
                // The cast drops the fraction: 7.9 s reads "no video for 7 s".
                add("no video for " + std::to_string(static_cast<long long>(h.since_picture_s)) + " s");
            } else {
                add("no video");
            }
            break;
        case SignalState::connecting:
            add("connecting");
            break;
        default:
            break;
    }
    if (h.control_down) add("control down");
    return out;
}

namespace {

// The format must consume exactly one double; output beyond 63 characters is cut off.
std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The unit changes at 1000 before rounding: 2500 gives "2.5 Mb/s", while 999.6 still gives "1000
// kb/s".
std::string rate_text(double kbps) {
    return kbps >= 1000.0 ? fmt("%.1f Mb/s", kbps / 1000.0) : fmt("%.0f kb/s", kbps);
}

std::string age_text(const SourceHealth& h) {
    return h.since_picture_s < 0 ? std::string("–") : fmt("%.1f s", h.since_picture_s);
}

}  // namespace

std::string figures_line(const SourceFigures& f) {
    std::string out = fmt("%.1f fps", f.fps) + " · " + rate_text(f.kbps);
    // The size is left out until a width is known.
    if (f.width > 0) out += " · " + std::to_string(f.width) + "x" + std::to_string(f.height);
    return out;
}

std::string figures_detail_line(const SourceFigures& f) {
    return "dec " + fmt("%.1f ms", f.decode_ms) + " · q" + std::to_string(f.queue_depth) + " · rs" +
           std::to_string(f.resyncs) + " · dr" + std::to_string(f.dropped) + " · " + age_text(f.health);
}

std::string stats_line(const SourceFigures& f) {
    const std::string state = health_text(f.health);
    return "stats " + f.key + " \"" + f.name + "\" " + fmt("fps=%.1f", f.fps) + fmt(" kbps=%.0f", f.kbps) +
           " size=" + std::to_string(f.width) + "x" + std::to_string(f.height) +
           fmt(" decode_ms=%.2f", f.decode_ms) + " queue=" + std::to_string(f.queue_depth) +
           " resyncs=" + std::to_string(f.resyncs) + " dropped=" + std::to_string(f.dropped) +
           " since_picture_s=" +
           (f.health.since_picture_s < 0 ? std::string("-") : fmt("%.1f", f.health.since_picture_s)) +
           " units=" + std::to_string(f.units) + " video_bytes=" + std::to_string(f.video_bytes) +
           " state=" + (state.empty() ? std::string("live") : "\"" + state + "\"");
}

std::function<void(const std::vector<SourceFigures>&)> stats_printer(
    double every_s, std::function<void(const std::string&)> write, std::function<std::int64_t()> clock) {
    // Held by shared pointer so that copies of the returned function keep one common time. 0 means
    // nothing printed yet, so the first call prints at once; with every_s at 10, later ones need
    // 9.75 s.
    auto last = std::make_shared<std::int64_t>(0);
    return [every_s, write = std::move(write), clock = std::move(clock),
            last](const std::vector<SourceFigures>& figs) {
        const std::int64_t now = clock();
        // A little slack, so figures taken once a second make a line every
        // tenth time rather than every eleventh.
        if (*last != 0 && static_cast<double>(now - *last) < (every_s - 0.25) * 1e9) return;
        *last = now;
        // The time has already moved on, so an empty list also uses up the interval.
        for (const SourceFigures& f : figs) write(stats_line(f));
    };
}

// Unlike health_text, this names the live and idle states too and leaves out the attempt number,
// so a state always follows the name.
std::string program_state_text(const std::string& name, const SourceHealth& h) {
    std::string state;
    switch (h.signal) {
        case SignalState::live:
            state = "live";
            break;
        case SignalState::no_signal:
            state = h.reconnecting ? "NO SIGNAL · reconnecting" : "NO SIGNAL";
            break;
        case SignalState::unreachable:
            state = "unreachable";
            break;
        case SignalState::connecting:
            state = "connecting";
            break;
        case SignalState::idle:
            state = "not connected";
            break;
    }
    if (h.control_down) state += " · control down";
    return name + " · " + state;
}

}  // namespace qv
