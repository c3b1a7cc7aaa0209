#pragma once
// The body of a source's receiver thread: connects to the phone's media
// stream, checks the handshake, reads packets and hands video to the
// source's FrameBuffer and audio to its AudioBuffer. After any failure it
// reports it, resets both buffers, pauses and connects again, until the stop
// event is set. It never writes to the connection.
//
// Threads: receiver_loop runs on its own background thread, one per
// connected source, and calls `status_cb` on that thread (the callback posts
// whatever touches the UI). All sharing with the decode and microphone
// threads goes through the buffers' own locks.
//
// `counters` (may be null) hears of every attempt, handshake, failure and
// byte read.
//
// Stopping: the stop event is tested before each connection attempt and
// between packets; a connect, read or pause that is waiting also notices it
// within about 0.1 s and the loop then ends without a further status text,
// so a stopped source's thread does not linger for a read time-out.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/StopEvent.h"
#include "net/TcpConnection.h"
#include "zt6s/AudioBuffer.h"
#include "zt6s/FrameBuffer.h"
#include "zt6s/ReceiverCounters.h"
#include "zt6s/SharedBytes.h"

namespace qv {

struct ReceiverOptions {
    std::chrono::milliseconds connect_timeout{8000};  // per resolved address
    std::chrono::milliseconds read_timeout{30000};    // per read, handshake included
    std::chrono::milliseconds retry_pause{1200};      // after every failure
    int receive_buffer_bytes = 524288;                // SO_RCVBUF, set before the handshake
};

using StatusCallback = std::function<void(const std::string&)>;

// Texts given to status_cb.
std::string connecting_text(const std::string& host, int port);  // "Connecting {host}:{port}…"
std::string stream_ok_text(int width, int height, int fps, int version);
std::string disconnect_text(const std::string& error);  // "Stream disconnect: {error}"

void receiver_loop(std::string host, int port, std::shared_ptr<FrameBuffer> buffer,
                   std::shared_ptr<AudioBuffer> audio, std::shared_ptr<const StopEvent> stop,
                   StatusCallback status_cb, ReceiverOptions options = {},
                   std::shared_ptr<ReceiverCounters> counters = {});

// The receiver's rules for one packet whose payload has arrived whole:
// type 4 to set_config and type 5 to push_pcm of the audio queue, every
// other type to push of the video queue. The caller's thread (the receiver
// thread; the stream fuzz target).
void hand_over_packet(int type, std::uint32_t pts_ms, SharedBytes payload, FrameBuffer& buffer,
                      AudioBuffer& audio);

struct RecvExactResult {
    bool ok = false;
    bool stopped = false;  // the stop event ended the wait (not a stream failure)
    std::string message;   // on failure: "socket closed", "timed out" or the platform's text
    SharedBytes data;      // exactly n bytes when ok
};

inline constexpr const char* SOCKET_CLOSED_TEXT = "socket closed";

// Reads exactly `n` bytes, each read asking for the bytes still missing;
// each read waits at most the connection's read time-out. The caller's
// thread only.
RecvExactResult recv_exact(TcpConnection& connection, std::size_t n, const StopEvent* stop = nullptr);

}  // namespace qv
