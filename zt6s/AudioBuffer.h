#pragma once
// PCM audio of one source, in arrival order, with the format its phone last
// announced. The receiver thread fills it; the microphone player drains it
// while the source is on Program (the buffers of all sources fill all the
// time).
//
// Audio configuration payload (packet type 4), at least 4 bytes:
//   +----------------+----------+------+---------+
//   | sample_rate:16 | channels | bits | ignored |
//   +----------------+----------+------+---------+
//    0                2          3      4
// Out-of-range values are replaced: rate 0 -> 44100, channels other than
// 1 or 2 -> 2, bits always 16. Shorter payloads are ignored.
//
// Bound and drop rule: at most CAPACITY chunks and at most `max_bytes` of
// them; a push that goes past either drops the oldest chunks (never the
// newest) until both hold again, or until the newest is the only one left,
// so a phone's chunks of any size (up to the stream's 8 MB) never hold more
// than max_bytes plus one chunk. Drops are counted in dropped_chunks().
// Chunks are queued by reference, never split or joined.
//
// Threads: the receiver thread calls set_config, push_pcm and clear; the
// microphone player calls pop_pcm, get_format and configured(). Each call
// holds the buffer's lock for that call only; configured() is an atomic read
// without the lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

#include "zt6s/SharedBytes.h"

namespace qv {

struct AudioFormat {
    int sample_rate = 44100;
    int channels = 2;
    int bits = 16;
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// The format an audio configuration payload announces, with replacements
// applied; absent for a payload shorter than 4 bytes.
std::optional<AudioFormat> parse_audio_config(std::span<const std::uint8_t> payload);

// The loudness of the PCM pushed over a stretch of time, as fractions of
// full scale: the highest sample and the root mean square of all samples
// (every channel). `samples` 0: nothing arrived.
struct AudioLevel {
    double peak = 0.0;
    double rms = 0.0;
    std::uint64_t samples = 0;
};

// The level of one chunk of 16-bit little-endian PCM (a trailing odd byte
// is ignored).
AudioLevel pcm_level(std::span<const std::uint8_t> pcm);

class AudioBuffer {
public:
    static constexpr std::size_t CAPACITY = 96;
    // About 11 s of 48 kHz stereo, several times what CAPACITY chunks of a
    // real phone hold.
    static constexpr std::size_t DEFAULT_MAX_BYTES = 2u << 20;

    explicit AudioBuffer(std::size_t max_bytes = DEFAULT_MAX_BYTES) : _max_bytes(max_bytes) {}

    // Applies a configuration payload: stores the format, marks the buffer
    // configured and empties the queue (also when the format repeats).
    void set_config(std::span<const std::uint8_t> payload);
    // Appends one chunk; an empty one is ignored.
    void push_pcm(SharedBytes chunk);
    // Empties the queue; format and configured() stay.
    void clear();

    std::optional<SharedBytes> pop_pcm();
    AudioFormat get_format() const;
    // Once true, true for the life of the buffer.
    bool configured() const { return _configured.load(std::memory_order_acquire); }

    std::size_t depth() const;
    std::size_t bytes() const;
    std::uint64_t dropped_chunks() const;
    // PCM bytes pushed since the buffer was made.
    std::uint64_t received_bytes() const;
    // The level of what was pushed since the last call (any thread; the
    // window's meter takes it a few times a second).
    AudioLevel take_level();

private:
    const std::size_t _max_bytes;
    mutable std::mutex _lock;
    std::size_t _bytes = 0;  // of the queued chunks
    AudioFormat _format;
    std::deque<SharedBytes> _chunks;
    std::uint64_t _dropped = 0;
    std::uint64_t _received_bytes = 0;
    double _level_peak = 0.0;
    double _level_sum_squares = 0.0;  // of samples as fractions of full scale
    std::uint64_t _level_samples = 0;
    std::atomic<bool> _configured{false};
};

}  // namespace qv
