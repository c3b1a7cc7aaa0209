#include "zt6s/FrameBuffer.h"

#include <algorithm>
#include <cstring>

#include "zt6s/StreamFormat.h"

namespace qv {

bool is_idr_nal(std::span<const std::uint8_t> data) {
    // Every start code ends in 00 00 01, so the scan looks for the 01 bytes
    // (memchr runs many bytes per step) and tests the two bytes before each.
    // A 3-byte start code at j is taken as the 4-byte one at j - 1 when a
    // zero precedes it, exactly as a byte-by-byte scan from the front finds
    // it; the two differ only in how close to the end they may begin.
    const std::size_t n = data.size();
    if (n < 5) return false;
    const std::uint8_t* d = data.data();
    const std::uint8_t* p = d + 2;
    const std::uint8_t* const end = d + n;
    while (p < end) {
        p = static_cast<const std::uint8_t*>(std::memchr(p, 1, static_cast<std::size_t>(end - p)));
        if (p == nullptr) return false;
        const std::size_t k = static_cast<std::size_t>(p - d);
        if (d[k - 1] == 0 && d[k - 2] == 0) {
            const std::size_t j = k - 2;                // 00 00 01 at j
            const bool four = j >= 1 && d[j - 1] == 0;  // 00 00 00 01 at j - 1
            const std::size_t begin = four ? j - 1 : j;
            if (begin + 4 >= n) return false;  // too close to the end; so is every later one
            if ((d[j + 3] & 0x1f) == 5) return true;
        }
        ++p;
    }
    return false;
}

FrameBuffer::FrameBuffer(std::size_t maxlen) : _maxlen(std::max<std::size_t>(maxlen, 2)) {}

void FrameBuffer::_flush_locked(std::uint64_t& counter) {
    counter += _frames.size();
    _frames.clear();
    _need_keyframe = true;
    _emit_config = true;
}

void FrameBuffer::set_dims(int width, int height, int fps) {
    std::lock_guard lk(_lock);
    _dims = StreamDims{width, height, fps};
    _flush_locked(_counters.dropped_resync);
}

std::optional<StreamDims> FrameBuffer::get_dims() const {
    std::lock_guard lk(_lock);
    return _dims;
}

std::size_t FrameBuffer::depth() const {
    std::lock_guard lk(_lock);
    return _frames.size();
}

bool FrameBuffer::need_keyframe() const {
    std::lock_guard lk(_lock);
    return _need_keyframe;
}

void FrameBuffer::reset_sync() {
    std::lock_guard lk(_lock);
    _flush_locked(_counters.dropped_resync);
}

void FrameBuffer::request_keyframe_resync() {
    std::lock_guard lk(_lock);
    _flush_locked(_counters.dropped_backlog);
}

void FrameBuffer::push(int type, std::uint32_t /*pts_ms*/, SharedBytes payload) {
    std::lock_guard lk(_lock);
    if (type == TYPE_CONFIG) {
        _config = std::move(payload);
        _need_keyframe = true;
        _emit_config = true;
        return;
    }
    if (type != TYPE_P && type != TYPE_IDR) {
        ++_counters.ignored_packets;
        return;
    }
    const bool key = type == TYPE_IDR || is_idr_nal(payload.span());
    if (key) {
        if (_need_keyframe) {
            _counters.dropped_resync += _frames.size();
            _frames.clear();
            _emit_config = true;
        }
        _need_keyframe = false;
        _frames.push_back(std::move(payload));
        _arrived.notify_one();
        return;
    }
    if (_need_keyframe) {
        ++_counters.discarded_waiting;
        return;
    }
    if (_frames.size() >= _maxlen) {
        _flush_locked(_counters.dropped_overflow);
        ++_counters.dropped_overflow;  // the arriving unit
        return;
    }
    _frames.push_back(std::move(payload));
    _arrived.notify_one();
}

bool FrameBuffer::wait_for_unit(std::chrono::microseconds timeout) {
    std::unique_lock lk(_lock);
    return _arrived.wait_for(lk, timeout, [&] { return !_frames.empty(); });
}

std::optional<SharedBytes> FrameBuffer::pop_annexb() {
    std::lock_guard lk(_lock);
    if (_frames.empty()) return std::nullopt;
    SharedBytes unit = std::move(_frames.front());
    _frames.pop_front();
    if (_config && !_config->empty() && _emit_config) {
        _emit_config = false;
        return SharedBytes::concat(_config->span(), unit.span());
    }
    return unit;
}

FrameBufferCounters FrameBuffer::counters() const {
    std::lock_guard lk(_lock);
    return _counters;
}

}  // namespace qv
