/*
 * Plays a timed list of packets to a single TCP client. listen() must succeed before play(), which
 * accepts the client, sends the handshake and writes each unit at its due time, noting when the
 * write returned. A failed accept or write ends the run with a message, and the times noted so far
 * stay in the result. stop() shares the listener and the stop event with play().
 */
#include "bench/onair_latency/StreamPlayer.h"

#include <chrono>
#include <thread>

#include "companion/switcher/MonoClock.h"

namespace qv::bench {

bool StreamPlayer::listen(const std::string& host, std::string* message) {
    TcpListenResult r = TcpListener::listen(host, 0);
    if (!r.ok) {
        if (message) *message = r.message;
        return false;
    }
    _listener = std::move(r.listener);
    return true;
}

void StreamPlayer::stop() {
    _stop.set();
    _listener.shutdown();
}

PlayResult StreamPlayer::play(const std::vector<std::uint8_t>& handshake,
                              const std::vector<PlannedUnit>& units, double lead_s, double tail_s,
                              double accept_timeout_s) {
    PlayResult out;
    out.sent_at.assign(units.size(), std::nullopt);
    TcpAcceptResult a =
        _listener.accept(std::chrono::milliseconds(static_cast<long long>(accept_timeout_s * 1000)));
    if (!a.ok) {
        out.message = "no client: " + a.message;
        return out;
    }
    TcpConnection conn = std::move(a.connection);
    conn.set_no_delay(true);
    conn.set_write_timeout(std::chrono::seconds(10));
    if (NetResult r = conn.send_all(handshake); !r.ok) {
        out.message = "handshake: " + r.message;
        return out;
    }
    using Clock = std::chrono::steady_clock;
    // Due times count from this one fixed point and not from the previous unit, so a late send
    // does not push back those after it.
    const Clock::time_point t0 =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(lead_s));
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (_stop.is_set()) break;
        const auto due =
            t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(units[i].due_s));
        std::this_thread::sleep_until(due);
        // Parameter sets go first, since the decoder needs them for the unit that follows.
        if (!units[i].config_packet.empty()) {
            if (NetResult r = conn.send_all(units[i].config_packet); !r.ok) {
                out.message = "send: " + r.message;
                return out;
            }
        }
        if (NetResult r = conn.send_all(units[i].unit_packet); !r.ok) {
            out.message = "send: " + r.message;
            return out;
        }
        out.sent_at[i] = mono_now();
    }
    // Keeps the connection open for the tail, but returns early once stop is set.
    _stop.wait_for(std::chrono::duration<double>(tail_s));
    conn.shutdown();
    out.ok = true;
    return out;
}

}  // namespace qv::bench
