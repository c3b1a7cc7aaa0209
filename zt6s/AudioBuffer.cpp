/*
 * Queues 16-bit PCM chunks in arrival order, drops the oldest when too many pile up, and measures
 * loudness as they come in. A valid config payload sets the format and empties the queue; push_pcm
 * and pop_pcm then work on opposite ends of it. The level builds up over pushes until take_level
 * reads and resets it. One lock guards the queue, its byte total, the format and the counters.
 */
#include "zt6s/AudioBuffer.h"

#include <algorithm>
#include <cmath>

namespace qv {

std::optional<AudioFormat> parse_audio_config(std::span<const std::uint8_t> payload) {
    if (payload.size() < 4) return std::nullopt;
    // High byte first: 0xBB 0x80 gives 187 * 256 + 128 = 48000.
    const int rate = (payload[0] << 8) | payload[1];
    const int channels = payload[2];
    AudioFormat f;
    f.sample_rate = rate == 0 ? 44100 : rate;
    f.channels = (channels == 1 || channels == 2) ? channels : 2;
    f.bits = 16;
    return f;
}

void AudioBuffer::set_config(std::span<const std::uint8_t> payload) {
    const auto format = parse_audio_config(payload);
    // A payload that is too short leaves format and queue as they were.
    if (!format) return;
    std::lock_guard lk(_lock);
    _format = *format;
    _configured.store(true, std::memory_order_release);
    // Queued chunks belong to the previous format and would be played wrongly under the new one.
    _chunks.clear();
    _bytes = 0;
}

AudioLevel pcm_level(std::span<const std::uint8_t> pcm) {
    AudioLevel level;
    double sum = 0.0;
    int peak = 0;
    // An odd last byte is ignored.
    const std::size_t n = pcm.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const int v =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
        const int a = v < 0 ? -v : v;
        if (a > peak) peak = a;
        sum += static_cast<double>(v) * v;
    }
    level.samples = n;
    level.peak = peak / 32768.0;
    level.rms = n ? std::sqrt(sum / static_cast<double>(n)) / 32768.0 : 0.0;
    return level;
}

void AudioBuffer::push_pcm(SharedBytes chunk) {
    if (chunk.empty()) return;
    // Measured before the lock: the microphone thread never waits for it.
    const AudioLevel level = pcm_level(chunk.span());
    std::lock_guard lk(_lock);
    _received_bytes += chunk.size();
    _level_peak = std::max(_level_peak, level.peak);
    // Squared rms times the sample count restores the sum of squares, so long chunks weigh more
    // than short ones.
    _level_sum_squares += level.rms * level.rms * static_cast<double>(level.samples);
    _level_samples += level.samples;
    _bytes += chunk.size();
    _chunks.push_back(std::move(chunk));
    // The newest chunk always stays, even when it alone exceeds _max_bytes.
    while (_chunks.size() > 1 && (_chunks.size() > CAPACITY || _bytes > _max_bytes)) {
        _bytes -= _chunks.front().size();
        _chunks.pop_front();
        ++_dropped;
    }
}

// Format, level and counters survive; chunks discarded here are not counted as dropped.
void AudioBuffer::clear() {
    std::lock_guard lk(_lock);
    _chunks.clear();
    _bytes = 0;
}

std::optional<SharedBytes> AudioBuffer::pop_pcm() {
    std::lock_guard lk(_lock);
    if (_chunks.empty()) return std::nullopt;
    SharedBytes c = std::move(_chunks.front());
    _chunks.pop_front();
    _bytes -= c.size();
    return c;
}

AudioFormat AudioBuffer::get_format() const {
    std::lock_guard lk(_lock);
    return _format;
}

std::size_t AudioBuffer::depth() const {
    std::lock_guard lk(_lock);
    return _chunks.size();
}

std::size_t AudioBuffer::bytes() const {
    std::lock_guard lk(_lock);
    return _bytes;
}

std::uint64_t AudioBuffer::dropped_chunks() const {
    std::lock_guard lk(_lock);
    return _dropped;
}

}  // namespace qv

namespace qv {

std::uint64_t AudioBuffer::received_bytes() const {
    std::lock_guard lk(_lock);
    return _received_bytes;
}

AudioLevel AudioBuffer::take_level() {
    std::lock_guard lk(_lock);
    AudioLevel level;
    level.samples = _level_samples;
    level.peak = _level_peak;
    level.rms = _level_samples ? std::sqrt(_level_sum_squares / static_cast<double>(_level_samples)) : 0.0;
    _level_peak = 0.0;
    _level_sum_squares = 0.0;
    _level_samples = 0;
    return level;
}

}  // namespace qv
