#include "zt6s/AudioBuffer.h"

namespace qv {

std::optional<AudioFormat> parse_audio_config(std::span<const std::uint8_t> payload) {
    if (payload.size() < 4) return std::nullopt;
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
    if (!format) return;
    std::lock_guard lk(_lock);
    _format = *format;
    _configured.store(true, std::memory_order_release);
    _chunks.clear();
    _bytes = 0;
}

void AudioBuffer::push_pcm(SharedBytes chunk) {
    if (chunk.empty()) return;
    std::lock_guard lk(_lock);
    _bytes += chunk.size();
    _chunks.push_back(std::move(chunk));
    while (_chunks.size() > 1 && (_chunks.size() > CAPACITY || _bytes > _max_bytes)) {
        _bytes -= _chunks.front().size();
        _chunks.pop_front();
        ++_dropped;
    }
}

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
