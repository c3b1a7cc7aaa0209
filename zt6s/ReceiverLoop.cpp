/*
 * Keeps trying to hold one media connection open. receiver_loop makes the attempts one after
 * another, and run_connection carries each from connect through the handshake to the packet loop.
 * Both handshake and packets are read with recv_exact, and the way a connection finishes travels
 * back as an Ended, whose stopped flag decides between leaving quietly and reporting, resetting
 * and retrying. Payloads move from recv_exact through hand_over_packet to the buffers without
 * being copied here.
 */
#include "zt6s/ReceiverLoop.h"

#include <exception>

#include "zt6s/StreamFormat.h"

namespace qv {

std::string connecting_text(const std::string& host, int port) {
    return "Connecting " + host + ":" + std::to_string(port) + "\u2026";
}

std::string stream_ok_text(int width, int height, int fps, int version) {
    return "Stream OK " + std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(fps) +
           " (v" + std::to_string(version) + ")";
}

std::string disconnect_text(const std::string& error) { return "Stream disconnect: " + error; }

RecvExactResult recv_exact(TcpConnection& connection, std::size_t n, const StopEvent* stop) {
    SharedBytesWriter writer(n);
    auto out = writer.span();
    std::size_t got = 0;
    while (got < n) {
        // A 9-byte header arriving as 4 and then 5 bytes takes two passes, the second with a
        // 5-byte span, so nothing of the payload behind it is consumed.
        const RecvResult r = connection.recv_some(out.subspan(got), stop);
        switch (r.status) {
            case RecvStatus::data:
                got += r.size;
                break;
            case RecvStatus::closed:
                return {false, false, SOCKET_CLOSED_TEXT, {}};
            case RecvStatus::stopped:
                return {false, true, r.message, {}};
            case RecvStatus::timed_out:
            case RecvStatus::error:
                return {false, false, r.message, {}};
        }
    }
    // publish() gives the filled block away, hence the std::move. For n = 0 the loop is skipped
    // and the data is empty.
    return {true, false, {}, std::move(writer).publish()};
}

void hand_over_packet(int type, std::uint32_t pts_ms, SharedBytes payload, FrameBuffer& buffer,
                      AudioBuffer& audio) {
    if (type == TYPE_AUDIO_CFG) {
        audio.set_config(payload.span());
    } else if (type == TYPE_AUDIO_PCM) {
        audio.push_pcm(std::move(payload));
    } else {
        buffer.push(type, pts_ms, std::move(payload));
    }
}

namespace {

struct Ended {
    bool stopped = false;  // ended by the stop event: no report, no reset
    std::string error;
};

void report(const StatusCallback& cb, const std::string& text) {
    if (!cb) return;
    try {
        cb(text);
    } catch (...) {
        // A failing callback must not end the receiver thread.
    }
}

// One connection from connect to its end. Returns how it ended.
Ended run_connection(TcpConnection& conn, const std::string& host, int port, FrameBuffer& buffer,
                     AudioBuffer& audio, const StopEvent& stop, const StatusCallback& status_cb,
                     const ReceiverOptions& options, ReceiverCounters& counts) {
    auto opened = TcpConnection::connect(host, port, options.connect_timeout, &stop);
    // The message alone does not count as a stop; the event must be set too. A connect that failed
    // for another reason is still reported as an error.
    if (!opened.ok) return {opened.message == STOPPED_TEXT && stop.is_set(), opened.message};
    // The connection belongs to receiver_loop, so an early return below does not close it; the
    // loop drops it after resetting the buffers.
    conn = std::move(opened.connection);

    if (auto r = conn.set_no_delay(true); !r.ok) return {false, r.message};
    if (auto r = conn.set_receive_buffer(options.receive_buffer_bytes); !r.ok) return {false, r.message};
    conn.set_read_timeout(options.read_timeout);

    auto magic = recv_exact(conn, MAGIC.size(), &stop);
    if (!magic.ok) return {magic.stopped, magic.message};
    if (!is_stream_magic(magic.data.span()))
        return {false, "bad magic " + format_bytes_literal(magic.data.span())};

    auto fields = recv_exact(conn, HANDSHAKE_SIZE - MAGIC.size(), &stop);
    if (!fields.ok) return {fields.stopped, fields.message};
    // Dereferenced without a test because recv_exact delivered exactly 10 - 4 = 6 bytes, the least
    // the parser accepts. The packet header below relies on the same rule with 9 bytes.
    const Handshake hs = *parse_handshake_fields(fields.data.span());

    buffer.set_dims(hs.width, hs.height, hs.fps);
    audio.clear();
    // Counted only once the whole handshake has been read and accepted; a partial or rejected one
    // adds nothing.
    counts.bytes += HANDSHAKE_SIZE;
    ++counts.handshakes;
    counts.failed_in_a_row = 0;
    counts.streaming = true;
    report(status_cb, stream_ok_text(hs.width, hs.height, hs.fps, hs.version));

    while (!stop.is_set()) {
        auto head = recv_exact(conn, PACKET_HEADER_SIZE, &stop);
        if (!head.ok) return {head.stopped, head.message};
        const PacketHeader h = *parse_packet_header(head.data.span());
        // Must come before the body is read, since recv_exact allocates all n bytes up front and a
        // 32-bit size can claim almost 4 GiB. 8,000,000 passes; 8,000,001 ends the connection.
        if (h.size > MAX_PAYLOAD_SIZE) return {false, "frame too large: " + std::to_string(h.size)};

        SharedBytes payload;
        // A packet of size 0 skips the read and is still handed over, with an empty payload.
        if (h.size > 0) {
            auto body = recv_exact(conn, h.size, &stop);
            if (!body.ok) return {body.stopped, body.message};
            payload = std::move(body.data);
        }
        // Added after the body has arrived: a 100-byte payload counts 109, a payload cut short
        // counts nothing.
        counts.bytes += PACKET_HEADER_SIZE + h.size;
        hand_over_packet(h.type, h.pts_ms, std::move(payload), buffer, audio);
    }
    return {true, {}};
}

}  // namespace

void receiver_loop(std::string host, int port, std::shared_ptr<FrameBuffer> buffer,
                   std::shared_ptr<AudioBuffer> audio, std::shared_ptr<const StopEvent> stop,
                   StatusCallback status_cb, ReceiverOptions options,
                   std::shared_ptr<ReceiverCounters> counters) {
    // A private set stands in for null, so the code below need not test for it.
    if (!counters) counters = std::make_shared<ReceiverCounters>();
    ReceiverCounters& counts = *counters;
    while (!stop->is_set()) {
        ++counts.attempts;
        report(status_cb, connecting_text(host, port));
        TcpConnection conn;
        Ended ended;
        try {
            ended = run_connection(conn, host, port, *buffer, *audio, *stop, status_cb, options, counts);
        } catch (const std::exception& e) {
            // Memory for an 8 MB payload, for instance: this connection
            // fails, the receiver goes on.
            ended = {false, e.what()};
        }
        // Reached after a return and after a caught std::exception alike, and placed before the
        // stop check so that a stopped receiver does not go on showing as streaming.
        counts.streaming = false;
        if (ended.stopped) return;  // `conn` closes on the way out
        ++counts.failed_in_a_row;

        report(status_cb, disconnect_text(ended.error));
        buffer->reset_sync();
        audio->clear();
        // Lets go of the old connection before the pause; otherwise it would be held until the end
        // of this pass.
        conn = TcpConnection{};
        if (stop->is_set()) return;
        stop->wait_for(options.retry_pause);
    }
}

}  // namespace qv
