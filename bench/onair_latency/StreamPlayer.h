#pragma once
// The phone's side of the media stream for the latency bench: listens on a
// loopback address, takes one client, sends the handshake and then plays a
// prepared list of packets, each at its own due time, recording when the
// sending of each access unit finished. On loopback a unit has arrived at
// the receiver as soon as its last byte is written, so that time stands for
// the unit's arrival.
//
// Threads: listen() and port() on the bench's main thread; play() on one
// thread of its own (it blocks for the whole run); stop() from any thread
// ends a play() that is waiting or sending.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/StopEvent.h"
#include "net/TcpListener.h"

namespace qv::bench {

struct PlannedUnit {
    std::vector<std::uint8_t> config_packet;  // parameter sets sent just before the unit; may be empty
    std::vector<std::uint8_t> unit_packet;    // header and payload of the access unit
    double due_s = 0;                         // after the start of play
};

struct PlayResult {
    bool ok = false;
    std::string message;
    // Per unit: monotonic seconds (steady clock) when its packet was
    // written; absent for units not sent.
    std::vector<std::optional<double>> sent_at;
};

class StreamPlayer {
public:
    // `host` must be a loopback address; port 0 picks a free one.
    bool listen(const std::string& host, std::string* message);
    int port() const { return _listener.port(); }

    // Waits up to accept_timeout_s for the client, sends the handshake, then
    // the units; the first is due `lead_s` after the handshake. The
    // connection stays open `tail_s` after the last unit (so the receiver
    // does not reset its queue under units still waiting to be decoded).
    PlayResult play(const std::vector<std::uint8_t>& handshake, const std::vector<PlannedUnit>& units,
                    double lead_s, double tail_s, double accept_timeout_s);
    void stop();

private:
    TcpListener _listener;
    StopEvent _stop;
};

}  // namespace qv::bench
