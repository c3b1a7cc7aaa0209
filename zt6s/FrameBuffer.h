#pragma once
// Queue of H.264 access units (Annex-B) between a source's receiver thread
// and its decode thread. It hands the decoder an unbroken run that starts
// at a key (IDR) access unit, with the stored parameter sets in front of
// the first unit popped after each synchronisation.
//
// Bound and drop rule: a non-key access unit arriving while `maxlen` or
// more are queued empties the whole queue (it is discarded too) and the
// queue waits for the next key unit; a hole in a group of pictures would
// spoil every picture up to the next key, so single units are never dropped
// from the middle. Key units may take the depth past `maxlen` (the decode
// thread keeps it down with request_keyframe_resync()), but not without
// limit: a key unit arriving while max_units() are queued drops everything
// before it and the queue starts again from that key unit. The bytes queued
// are bounded the same way by `max_bytes`: a unit that would take the total
// past it empties the queue first, a key unit then starting it anew, a
// non-key unit being discarded with the rest until the next key. So a phone
// that sends faster than the decoder takes (key units included, of any
// size) never holds more than max_bytes plus one unit of memory here. While
// waiting for a key unit, non-key units are discarded. Every dropped unit is
// counted (counters()); every time the queue ran over a bound counts once
// in `overflows`.
//
// Threads: the receiver thread calls set_dims, push and reset_sync; the
// decode thread calls depth, pop_annexb, request_keyframe_resync, reset_sync
// and get_dims. Every method takes the queue's own lock for its whole run
// (the key scan included) and calls nothing outside; any thread may call
// counters().
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

#include "zt6s/SharedBytes.h"

namespace qv {

// True when the Annex-B bytes hold an IDR slice (NAL unit type 5) after a
// 3- or 4-byte start code. A start code is only found when it begins at
// least 5 bytes before the end, so units shorter than 5 bytes never count.
// Stops at the first IDR slice.
bool is_idr_nal(std::span<const std::uint8_t> data);

struct StreamDims {
    int width = 0;
    int height = 0;
    int fps = 0;
    friend bool operator==(const StreamDims&, const StreamDims&) = default;
};

struct FrameBufferCounters {
    std::uint64_t received_units = 0;  // picture units pushed (key and non-key), whatever became of them
    std::uint64_t received_bytes = 0;  // payload bytes of every video packet pushed, parameter sets included
    std::uint64_t discarded_waiting = 0;  // non-key units discarded while waiting for a key unit
    std::uint64_t dropped_overflow = 0;   // units dropped because a non-key unit met a full queue
    std::uint64_t dropped_backlog = 0;    // units dropped by request_keyframe_resync (decoder behind)
    std::uint64_t dropped_resync = 0;     // units dropped by set_dims, reset_sync or a key unit ending a wait
    std::uint64_t ignored_packets = 0;    // packets of a type this queue does not take
    std::uint64_t overflows = 0;          // times a bound (units or bytes) made the queue drop what it held
};

class FrameBuffer {
public:
    static constexpr std::size_t DEFAULT_MAXLEN = 90;
    // Four of the largest packets the stream allows, or a few seconds of a
    // 4K phone's video at a high bit rate.
    static constexpr std::size_t DEFAULT_MAX_BYTES = 32u << 20;

    // `maxlen` values below 2 are raised to 2; max_units() is twice it.
    explicit FrameBuffer(std::size_t maxlen = DEFAULT_MAXLEN, std::size_t max_bytes = DEFAULT_MAX_BYTES);

    // Receiver thread, after each handshake: stores the dimensions, empties
    // the queue and waits for the next key unit. Parameter sets are kept.
    void set_dims(int width, int height, int fps);
    std::optional<StreamDims> get_dims() const;
    std::size_t depth() const;
    std::size_t maxlen() const { return _maxlen; }
    std::size_t max_units() const { return 2 * _maxlen; }
    std::size_t max_bytes() const { return _max_bytes; }
    // Bytes of the queued units.
    std::size_t bytes() const;
    // True while non-key units are being discarded.
    bool need_keyframe() const;

    // Empties the queue and waits for the next key unit.
    void reset_sync();
    // The same, called by the decode thread when it has fallen behind.
    void request_keyframe_resync();

    // Receiver thread, for every packet that is not audio. `pts_ms` is not
    // kept. The payload is queued by reference.
    void push(int type, std::uint32_t pts_ms, SharedBytes payload);

    // Decode thread: the oldest unit, behind the parameter sets when they
    // are due; absent when the queue is empty.
    std::optional<SharedBytes> pop_annexb();
    // Decode thread: waits up to `timeout` for a unit to be queued, so an
    // idle consumer picks a new unit up the moment it arrives instead of at
    // its next poll. True when the queue is not empty.
    bool wait_for_unit(std::chrono::microseconds timeout);
    std::optional<SharedBytes> pop_latest_annexb() { return pop_annexb(); }

    FrameBufferCounters counters() const;

private:
    void _flush_locked(std::uint64_t& counter);
    void _append_locked(SharedBytes payload);

    const std::size_t _maxlen;
    const std::size_t _max_bytes;
    std::size_t _bytes = 0;  // of the units in _frames
    mutable std::mutex _lock;
    std::condition_variable _arrived;  // a unit was queued
    std::optional<SharedBytes> _config;
    bool _emit_config = false;
    std::deque<SharedBytes> _frames;
    std::optional<StreamDims> _dims;
    bool _need_keyframe = true;
    FrameBufferCounters _counters;
};

}  // namespace qv
