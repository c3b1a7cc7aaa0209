#pragma once
// What one connection's receiver thread has done: its attempts to reach
// the phone's stream, whether the stream is up now, and the bytes it read.
// For the operator's figures and the signal state of the source's tile.
// Written by the receiver thread only; any thread reads them, each value
// whole (the set not as one instant).
#include <atomic>
#include <cstdint>

namespace qv {

struct ReceiverCountsSnapshot {
    std::uint64_t attempts = 0;         // connection attempts, the first included
    std::uint64_t handshakes = 0;       // attempts that got a valid handshake
    std::uint64_t failed_in_a_row = 0;  // attempts that failed since the last handshake
    std::uint64_t bytes = 0;            // stream bytes read, headers included
    bool streaming = false;             // a handshake came and the stream has not ended since
};

class ReceiverCounters {
public:
    std::atomic<std::uint64_t> attempts{0};
    std::atomic<std::uint64_t> handshakes{0};
    std::atomic<std::uint64_t> failed_in_a_row{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> streaming{false};

    ReceiverCountsSnapshot snapshot() const {
        return {attempts.load(), handshakes.load(), failed_in_a_row.load(), bytes.load(), streaming.load()};
    }
};

}  // namespace qv
