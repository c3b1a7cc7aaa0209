/*
 * Queues video units so that the consumer gets runs beginning at a key unit. push stores parameter
 * sets, tells key from non-key units and applies the bounds; pop_annexb hands out the oldest unit,
 * joined behind the parameter sets when they are due. Two flags carry the state between them:
 * _need_keyframe makes push discard non-key units, and _emit_config makes the next pop add the
 * parameter sets. _flush_locked sets both while emptying the queue, and an accepted key unit
 * clears the first.
 */
#include "zt6s/FrameBuffer.h"

#include <algorithm>

#include "common/AnnexB.h"
#include "zt6s/StreamFormat.h"

namespace qv {

bool is_idr_nal(std::span<const std::uint8_t> data) {
    // Each start code is judged where it begins: one that begins within the
    // last 4 bytes is too close to the end, and so is every later one. A
    // 3-byte code therefore needs two bytes after it, a 4-byte code one.
    for (auto sc = next_start_code(data); sc; sc = next_start_code(data, sc->header())) {
        // The bytes 00 00 01 65 88 pass, since 0 + 4 is below 5 and 0x65 & 0x1f is 5; without the
        // last byte the answer is false.
        if (sc->offset + 4 >= data.size()) return false;
        if ((data[sc->header()] & 0x1f) == 5) return true;
    }
    return false;
}

FrameBuffer::FrameBuffer(std::size_t maxlen, std::size_t max_bytes)
    : _maxlen(std::max<std::size_t>(maxlen, 2)), _max_bytes(max_bytes) {}

// Needs _lock held; the caller passes the counter that stands for its reason to drop.
void FrameBuffer::_flush_locked(std::uint64_t& counter) {
    counter += _frames.size();
    _frames.clear();
    _bytes = 0;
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

std::size_t FrameBuffer::bytes() const {
    std::lock_guard lk(_lock);
    return _bytes;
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
    if (type == TYPE_CONFIG || type == TYPE_P || type == TYPE_IDR) _counters.received_bytes += payload.size();
    if (type == TYPE_P || type == TYPE_IDR) ++_counters.received_units;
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
    // A packet typed as non-key is scanned as well, so an IDR slice inside it can still end the
    // wait.
    const bool key = type == TYPE_IDR || is_idr_nal(payload.span());
    const bool over_bytes = _bytes + payload.size() > _max_bytes;
    if (key) {
        if (_need_keyframe) {
            _counters.dropped_resync += _frames.size();
            _frames.clear();
            _bytes = 0;
            // With maxlen 90, a key unit is still added at a depth of 179 and clears the queue at
            // 180. One larger than max_bytes is queued too, alone.
            _emit_config = true;
        } else if (_frames.size() >= max_units() || over_bytes) {
            // The oldest data goes; decoding starts again at this key unit.
            _counters.dropped_overflow += _frames.size();
            ++_counters.overflows;
            _frames.clear();
            _bytes = 0;
            _emit_config = true;
        }
        _need_keyframe = false;
        _append_locked(std::move(payload));
        return;
    }
    if (_need_keyframe) {
        ++_counters.discarded_waiting;
        return;
    }
    if (_frames.size() >= _maxlen || over_bytes) {
        _flush_locked(_counters.dropped_overflow);
        // With 90 units queued, dropped_overflow grows by 91 in all and overflows by 1.
        ++_counters.dropped_overflow;  // the arriving unit
        ++_counters.overflows;
        return;
    }
    _append_locked(std::move(payload));
}

void FrameBuffer::_append_locked(SharedBytes payload) {
    _bytes += payload.size();
    _frames.push_back(std::move(payload));
    _arrived.notify_one();
}

bool FrameBuffer::wait_for_unit(std::chrono::microseconds timeout) {
    std::unique_lock lk(_lock);
    // Returns at once when a unit is already queued; the wait releases the lock, so push can get
    // in.
    return _arrived.wait_for(lk, timeout, [&] { return !_frames.empty(); });
}

std::optional<SharedBytes> FrameBuffer::pop_annexb() {
    std::lock_guard lk(_lock);
    if (_frames.empty()) return std::nullopt;
    SharedBytes unit = std::move(_frames.front());
    _frames.pop_front();
    // _bytes counted the unit alone, so it is reduced before the parameter sets are joined on.
    _bytes -= unit.size();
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
