/*
 * Formats counters as text for --stats: stats_lines walks the registry, reads each connected
 * source's decode and queue counts, and hands those copies to the line builders, which only format
 * what they are given.
 */
#include "companion/switcher/StatsLines.h"

#include <cstdio>

#include "companion/switcher/PhoneSource.h"

namespace qv {

namespace {

// The %llu format needs exactly unsigned long long, and std::uint64_t is a different type on some
// platforms.
unsigned long long u(std::uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

std::string source_stats_line(const std::string& name, const DecodeCountsSnapshot& d,
                              const FrameBufferCounters& q) {
    // Ten counts of at most 20 digits plus the fixed words fit; the name, of any length, is joined
    // outside the buffer.
    char text[512];
    std::snprintf(
        text, sizeof text,
        " · units %llu decoded %llu camera %llu previews %llu · dropped: waiting %llu overflow %llu "
        "backlog %llu resync %llu · resyncs %llu failures %llu",
        u(d.units), u(d.pictures), u(d.to_camera), u(d.previews), u(q.discarded_waiting),
        u(q.dropped_overflow), u(q.dropped_backlog), u(q.dropped_resync), u(d.backlog_resyncs),
        u(d.decode_failures));
    return "stats · " + name + text;
}

std::string camera_stats_line(const SoftcamCounters& c) {
    // Before the first picture the share is 0, as 0/0 would print as nan; 1 unsent of 8 gives
    // 12.5.
    const double share = c.frames_set ? 100.0 * static_cast<double>(c.never_sent) / c.frames_set : 0.0;
    char text[512];
    std::snprintf(
        text, sizeof text,
        "stats · camera · pictures %llu sent %llu never sent %llu (%.1f %%) · passes %llu: repeats %llu "
        "idle %llu waited %llu · failed sends %llu",
        u(c.frames_set), u(c.sent_new), u(c.never_sent), share, u(c.passes), u(c.repeats), u(c.idle),
        u(c.caught), u(c.failed_sends));
    return text;
}

std::vector<std::string> stats_lines(const SourceRegistry& sources, const SoftcamOutput* camera) {
    std::vector<std::string> out;
    for (const std::string& key : sources.keys()) {
        const PhoneSourcePtr s = sources.find(key);
        // A source still testing its port is not yet connected, so it gets no line.
        if (!s || !s->connected) continue;
        const SourceConnectionPtr conn = s->conn;
        out.push_back(source_stats_line(s->name, conn->decode.snapshot(), conn->buffer->counters()));
    }
    if (camera && camera->enabled()) out.push_back(camera_stats_line(camera->counters()));
    return out;
}

}  // namespace qv
