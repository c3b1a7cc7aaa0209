#pragma once
// What one connection's decode thread has done and dropped, counted from
// the connect: for the operator's figures and --stats. The decode thread
// adds to them; any thread reads them (each count whole, the set not as
// one instant).
#include <atomic>
#include <cstdint>

namespace qv {

struct DecodeCountsSnapshot {
    std::uint64_t units = 0;      // access units taken from the queue
    std::uint64_t pictures = 0;   // pictures decoded
    std::uint64_t throttled = 0;  // decoded pictures not converted (previews of a source not on Program)
    std::uint64_t published = 0;  // pictures stored in the latest-frame slot (frame_id)
    std::uint64_t previews = 0;   // times the previews were made
    std::uint64_t to_camera = 0;  // pictures handed to the virtual camera
    std::uint64_t decode_failures = 0;  // units that failed: a fresh decoder, a resync and a keyframe request
    std::uint64_t backlog_resyncs =
        0;  // the queue dropped up to the next keyframe because decoding fell behind
    std::uint64_t keyframe_waits = 0;  // resyncs and keyframe requests while no picture came
    std::uint64_t decode_ns = 0;       // time spent in the decoder, all units
    std::int64_t last_picture_ns = 0;  // steady-clock time of the newest decoded picture; 0: none yet
    int width = 0, height = 0;         // of the newest decoded picture
};

class DecodeCounters {
public:
    std::atomic<std::uint64_t> units{0};
    std::atomic<std::uint64_t> pictures{0};
    std::atomic<std::uint64_t> throttled{0};
    std::atomic<std::uint64_t> published{0};
    std::atomic<std::uint64_t> previews{0};
    std::atomic<std::uint64_t> to_camera{0};
    std::atomic<std::uint64_t> decode_failures{0};
    std::atomic<std::uint64_t> backlog_resyncs{0};
    std::atomic<std::uint64_t> keyframe_waits{0};
    std::atomic<std::uint64_t> decode_ns{0};
    std::atomic<std::int64_t> last_picture_ns{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};

    DecodeCountsSnapshot snapshot() const {
        return {units.load(),          pictures.load(),  throttled.load(),       published.load(),
                previews.load(),       to_camera.load(), decode_failures.load(), backlog_resyncs.load(),
                keyframe_waits.load(), decode_ns.load(), last_picture_ns.load(), width.load(),
                height.load()};
    }
};

}  // namespace qv
