#pragma once
// What every source is doing, for the operator: its signal state (from
// what its receiver, decoder and control client already know) and, once a
// second, its figures (rates over the last second, sizes, queue depth,
// drops since the connect). The counters themselves live with their
// owners (the connection's receiver and decode counters, the queues under
// their own locks); the monitor only reads them and takes differences.
//
// Threads: UI thread only. health() reads a source's counters at once
// (each whole); poll() takes new figures when a second has passed.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "companion/switcher/PhoneSource.h"
#include "companion/switcher/SourceRegistry.h"

namespace qv {

enum class SignalState {
    idle,         // not connected
    connecting,   // a connect is under way, or connected and no picture yet
    unreachable,  // the last connect found nothing listening on the stream port
    no_signal,    // connected, and no picture for longer than the no-video time
    live,         // connected and pictures flowing
};

struct SourceHealth {
    SignalState signal = SignalState::idle;
    bool reconnecting = false;    // the stream is down and the receiver is trying again
    std::uint64_t attempt = 0;    // the reconnect attempt under way (1 = the first after the loss)
    bool control_down = false;    // connected, but the control channel is not
    double since_picture_s = -1;  // seconds since the newest picture; -1: none on this connection
};

struct MonitorOptions {
    double no_video_s = 1.0;       // no picture for longer than this is "NO SIGNAL"
    double figures_every_s = 1.0;  // how often poll() takes new figures
};

// One source's figures, taken by poll().
struct SourceFigures {
    std::string key;
    std::string name;
    SourceHealth health;
    double fps = 0;               // pictures received per second, over the last period
    double kbps = 0;              // video kilobits per second, over the last period
    int width = 0, height = 0;    // of the newest decoded picture
    double decode_ms = 0;         // decoder time per unit, over the last period
    std::size_t queue_depth = 0;  // video units waiting to be decoded
    std::uint64_t resyncs = 0;    // the queue started again at a key unit (decoder behind, failures)
    std::uint64_t dropped = 0;    // video units the queue dropped or discarded
    // Totals since the connect.
    std::uint64_t units = 0;  // picture units received
    std::uint64_t video_bytes = 0;
    std::uint64_t stream_bytes = 0;
};

class SourceMonitor {
public:
    explicit SourceMonitor(const SourceRegistry& sources, MonitorOptions options = {});

    SourceHealth health(const PhoneSource& src) const;
    SourceHealth health(const PhoneSource& src, std::int64_t now_ns) const;

    // Takes new figures when figures_every_s has passed since the last
    // (or at the first call); true when it did.
    bool poll();
    bool poll(std::int64_t now_ns);
    // The newest figures, in registry order.
    const std::vector<SourceFigures>& figures() const { return _figures; }
    const SourceFigures* figures_for(const std::string& key) const;
    // Called after each poll that took figures.
    void on_figures(std::function<void(const std::vector<SourceFigures>&)> listener) {
        _listeners.push_back(std::move(listener));
    }

    const MonitorOptions& options() const { return _options; }

private:
    struct Previous {
        const void* connection = nullptr;  // the counts below belong to it
        std::int64_t at_ns = 0;
        std::uint64_t units = 0, bytes = 0, decoded = 0, decode_ns = 0;
    };
    const SourceRegistry& _sources;
    MonitorOptions _options;
    std::int64_t _last_poll_ns = 0;
    std::map<std::string, Previous> _previous;
    std::vector<SourceFigures> _figures;
    std::vector<std::function<void(const std::vector<SourceFigures>&)>> _listeners;
};

std::int64_t steady_now_ns();

// The tile's short tag for a state ("NO SIGNAL", "UNREACHABLE", ...);
// empty where the role's own tag ("PGM", "LIVE", "READY") stands.
std::string signal_tag(const SourceHealth& h);
// One line of what the source is doing: "reconnecting · attempt 3",
// "no video for 4 s", "control down", ...; empty for a healthy source.
std::string health_text(const SourceHealth& h);
// The figures drawn small on a tile: "30.0 fps · 4.8 Mb/s · 1280x720" and
// a second line "dec 2.1 ms · q0 · rs0 · dr0 · 0.0 s" (queue depth,
// resyncs, dropped units, seconds since the newest picture).
std::string figures_line(const SourceFigures& f);
std::string figures_detail_line(const SourceFigures& f);
// One line of --stats for one source.
std::string stats_line(const SourceFigures& f);
// A listener for on_figures() that hands `write` one stats_line per source
// (registry order) at the first figures and then once every `every_s`
// seconds of `clock`.
std::function<void(const std::vector<SourceFigures>&)> stats_printer(
    double every_s, std::function<void(const std::string&)> write,
    std::function<std::int64_t()> clock = steady_now_ns);
// What the status line says of the Program source's state: "{name} ·
// live", "{name} · NO SIGNAL · reconnecting", "{name} · unreachable", with
// " · control down" where it is; steady while the state stays.
std::string program_state_text(const std::string& name, const SourceHealth& h);

}  // namespace qv
