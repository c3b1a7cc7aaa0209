// The stream receiver against scripted phones on loopback.
#include <gtest/gtest.h>

#include <future>

#include "zt6s/ReceiverLoop.h"
#include "zt6s/StreamFormat.h"
#include "zt6s/tests/TestPeers.h"

namespace qv {
namespace {

using namespace qv::test;

std::string handshake(int version, int width, int height, int fps) {
    const auto b = encode_handshake({version, width, height, fps});
    return {b.begin(), b.end()};
}

std::string packet(int type, std::string_view payload, std::uint32_t pts = 0) {
    // The size field is taken from the payload, so header and body agree here; header_only() is
    // for announcing bytes that are sent only in part or not at all.
    const auto h = encode_packet_header({type, pts, static_cast<std::uint32_t>(payload.size())});
    return std::string(h.begin(), h.end()) + std::string(payload);
}

std::string header_only(int type, std::uint32_t size) {
    const auto h = encode_packet_header({type, 0, size});
    return {h.begin(), h.end()};
}

ReceiverOptions test_options() {
    ReceiverOptions o;
    o.connect_timeout = 2s;
    o.read_timeout = 5s;
    // A short pause keeps the tests that wait for a reconnect quick.
    o.retry_pause = 50ms;
    return o;
}

// One receiver thread with fresh buffers, stopped and awaited on destruction.
class ReceiverRun {
public:
    explicit ReceiverRun(int port, ReceiverOptions options = test_options()) {
        // Port and options are captured by value, as the thread goes on after the constructor has
        // returned.
        _done = std::async(std::launch::async, [this, port, options] {
            receiver_loop(
                "127.0.0.1", port, buffer, audio, stop, [this](const std::string& s) { log.add(s); },
                options);
        });
    }
    ~ReceiverRun() {
        stop->set();
        _done.wait();
    }
    // Sets the stop event and reports whether the thread ended in time.
    bool stop_and_join(std::chrono::milliseconds deadline = 5s) {
        stop->set();
        // Waiting does not consume the future, so the destructor can wait on it again. On false
        // the thread is still running, and the destructor then blocks until it ends.
        return _done.wait_for(deadline) == std::future_status::ready;
    }
    bool ended_within(std::chrono::milliseconds deadline) {
        return _done.wait_for(deadline) == std::future_status::ready;
    }

    std::shared_ptr<FrameBuffer> buffer = std::make_shared<FrameBuffer>();
    std::shared_ptr<AudioBuffer> audio = std::make_shared<AudioBuffer>();
    std::shared_ptr<StopEvent> stop = std::make_shared<StopEvent>();
    TextLog log;

private:
    std::future<void> _done;
};

std::string pop_text(FrameBuffer& fb) {
    auto u = fb.pop_annexb();
    // The marker keeps an empty queue apart from a queued unit of zero bytes, which comes back as
    // "".
    return u ? as_string(u->span()) : "<none>";
}
std::string pop_pcm_text(AudioBuffer& a) {
    auto c = a.pop_pcm();
    return c ? as_string(c->span()) : "<none>";
}

int free_port() {
    // Port 0 lets the system choose. The listener goes away on return, so a connection to the port
    // is then refused, which the last failure check relies on.
    auto l = TcpListener::listen("127.0.0.1", 0);
    return l.listener.port();
}

TEST(Receiver, HandsEachPacketTypeToItsBufferAndSkipsUnknownOnes) {
    // The length is given because the text starts with a zero byte; without it the string would
    // end there and be empty.
    const std::string sps = std::string("\0\0\0\x01\x67\x42\0\0\0\x01\x68\xce", 12);
    ScriptedServer phone([&](TcpConnection& c, int) {
        send_text(c, handshake(7, 1280, 720, 30));
        // Types 0, 6, 200 and 255 are the unknown ones, mixed in among known types so that a
        // wrongly skipped payload would spoil the packet after it. The audio format bytes read as
        // 0xbb80 = 48000 Hz, 1 channel and 0x10 = 16 bits.
        send_text(c, packet(TYPE_CONFIG, sps, 1) + packet(0, "junk zero", 2) + packet(TYPE_IDR, "I1", 3) +
                         packet(6, std::string(100, '\x06'), 4) + packet(TYPE_P, "P1", 5) +
                         packet(TYPE_P, "") + packet(200, "") + packet(TYPE_AUDIO_CFG, "") +
                         packet(TYPE_AUDIO_CFG, "\xbb\x80\x01\x10") + packet(TYPE_AUDIO_PCM, "") +
                         packet(TYPE_AUDIO_PCM, "pcm1") + packet(255, "x") + packet(TYPE_AUDIO_PCM, "pcm2"));
        hold_until_closed(c);
    });
    ReceiverRun rx(phone.port());
    // "pcm2" is the last packet sent, so once both chunks are queued the packets before it have
    // been handled and the checks below need no further waiting.
    ASSERT_TRUE(eventually([&] { return rx.audio->depth() == 2; }));

    EXPECT_EQ(rx.log.texts(),
              (std::vector<std::string>{"Connecting 127.0.0.1:" + std::to_string(phone.port()) + "\u2026",
                                        "Stream OK 1280x720@30 (v7)"}));
    EXPECT_EQ(rx.buffer->get_dims(), (StreamDims{1280, 720, 30}));
    // The parameter sets are not a unit of their own: they are put in front of the next key unit,
    // and "P1" follows without them.
    EXPECT_EQ(pop_text(*rx.buffer), sps + "I1");
    EXPECT_EQ(pop_text(*rx.buffer), "P1");
    EXPECT_EQ(pop_text(*rx.buffer), "");  // the empty type-2 unit
    EXPECT_EQ(pop_text(*rx.buffer), "<none>");
    // Only the four unknown types count; the empty audio format and the empty PCM packet are
    // dropped without being counted here.
    EXPECT_EQ(rx.buffer->counters().ignored_packets, 4u);
    EXPECT_TRUE(rx.audio->configured());
    EXPECT_EQ(rx.audio->get_format(), (AudioFormat{48000, 1, 16}));
    EXPECT_EQ(pop_pcm_text(*rx.audio), "pcm1");
    EXPECT_EQ(pop_pcm_text(*rx.audio), "pcm2");
}

TEST(Receiver, ZeroSizedPacketsAndOddHandshakeValues) {
    ScriptedServer phone([&](TcpConnection& c, int) {
        send_text(c, handshake(255, 0, 0, 0) + packet(TYPE_CONFIG, "") + packet(TYPE_IDR, "") +
                         packet(TYPE_P, "") + packet(TYPE_AUDIO_CFG, "") + packet(TYPE_AUDIO_PCM, "") +
                         packet(TYPE_IDR, "I"));
        hold_until_closed(c);
    });
    ReceiverRun rx(phone.port());
    // The three units are the empty key unit, the empty type-2 unit and "I". As "I" is sent last,
    // the empty audio packets have been dealt with by then.
    ASSERT_TRUE(eventually([&] { return rx.buffer->depth() == 3; }));
    EXPECT_EQ(rx.log.texts().back(), "Stream OK 0x0@0 (v255)");
    EXPECT_EQ(pop_text(*rx.buffer), "");
    EXPECT_EQ(pop_text(*rx.buffer), "");
    EXPECT_EQ(pop_text(*rx.buffer), "I");
    EXPECT_FALSE(rx.audio->configured());
    EXPECT_EQ(rx.audio->depth(), 0u);
}

TEST(Receiver, PayloadOfExactlyTheLimitIsDelivered) {
    std::string big(MAX_PAYLOAD_SIZE, '\0');
    // The i * 7 part repeats every 256 bytes, and i >> 13 shifts it by one for each 8192-byte
    // block: byte 0 is 0 and byte 8192 is 1. A block that is lost, doubled or swapped with its
    // neighbour therefore shows.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 13));
    ScriptedServer phone([&](TcpConnection& c, int) {
        send_text(c, handshake(1, 1920, 1080, 30) + packet(TYPE_IDR, big) + packet(TYPE_P, "after"));
        hold_until_closed(c);
    });
    ReceiverRun rx(phone.port());
    ASSERT_TRUE(eventually([&] { return rx.buffer->depth() == 2; }));
    auto first = rx.buffer->pop_annexb();
    ASSERT_TRUE(first);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both payloads of several
    // megabytes.
    EXPECT_TRUE(as_string(first->span()) == big);
    // A following packet that arrives whole shows that exactly the announced number of bytes was
    // read.
    EXPECT_EQ(pop_text(*rx.buffer), "after");
    EXPECT_EQ(rx.log.texts().size(), 2u);  // no failure
}

TEST(Receiver, EveryFailureIsReportedOnceThenBuffersResetAndItConnectsAgain) {
    struct Row {
        const char* name;
        std::string bytes;  // sent on accept; then the phone holds or closes
        bool hold;
        std::string error;
        std::chrono::milliseconds read_timeout{5000};
    };
    // Leaves a unit and a PCM chunk in the buffers before the failure, so the empty buffers
    // checked below result from a reset and not from nothing having arrived.
    const std::string ok_start =
        handshake(1, 640, 480, 30) + packet(TYPE_IDR, "I") + packet(TYPE_AUDIO_PCM, "pcm");
    // In the first row the literal is split because \x01 would otherwise take the letters A and B
    // as further hex digits, and its length is given because of the leading zero byte. Expected
    // magic texts follow Python's bytes notation, which changes to double quotes when the bytes
    // contain a single quote. The rows that expect a time-out shorten the read limit to 150 ms.
    const std::vector<Row> rows{
        {"binary magic",
         std::string("\0\x01"
                     "AB",
                     4) +
             "rest",
         true, R"(bad magic b'\x00\x01AB')"},
        {"magic with a quote", "it's a trap", true, R"(bad magic b"it's")"},
        {"another protocol", "HTTP/1.1 200 OK\r\n", true, "bad magic b'HTTP'"},
        {"closed inside the magic", "ZT", false, "socket closed"},
        {"closed inside the handshake", "ZT6S\x01\x02\x80", false, "socket closed"},
        {"closed inside a header", ok_start + header_only(TYPE_P, 5).substr(0, 5), false, "socket closed"},
        {"closed inside a payload", ok_start + header_only(TYPE_P, 100) + std::string(50, 'p'), false,
         "socket closed"},
        // The payload is never sent: reading it would end in a time-out instead.
        {"oversized packet", ok_start + header_only(TYPE_IDR, MAX_PAYLOAD_SIZE + 1), true,
         "frame too large: 8000001"},
        {"silent after the handshake", ok_start, true, "timed out", 150ms},
        {"silent from the start", "", true, "timed out", 150ms},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the first connection gets the row's bytes; the next one stays
        // silent, so what the buffers hold after the reconnect can only be
        // what the failure left in them.
        ScriptedServer phone([&](TcpConnection& c, int index) {
            if (index == 0) send_text(c, row.bytes);
            // Returning from the handler ends the phone's side of the connection, which is how the
            // rows with hold set to false produce "socket closed".
            if (row.hold || index > 0) hold_until_closed(c);
        });
        ReceiverOptions o = test_options();
        o.read_timeout = row.read_timeout;
        ReceiverRun rx(phone.port(), o);
        const std::string connecting = connecting_text("127.0.0.1", phone.port());
        ASSERT_EQ(rx.log.wait_for_prefix("Stream disconnect: "), "Stream disconnect: " + row.error);
        // The next attempt follows the pause, after the buffers were reset.
        ASSERT_TRUE(rx.log.wait_for_times(connecting, 2));
        EXPECT_EQ(rx.log.texts().front(), connecting);
        EXPECT_EQ(rx.buffer->depth(), 0u);
        // Delta units are of no use after a loss, so the buffer must ask for a key unit again.
        EXPECT_TRUE(rx.buffer->need_keyframe());
        EXPECT_EQ(rx.audio->depth(), 0u);
    }

    ReceiverRun rx(free_port());
    EXPECT_EQ(rx.log.wait_for_prefix("Stream disconnect: "), "Stream disconnect: Connection refused");
}

TEST(Receiver, PicksThePhoneUpAgainWithANewHandshakeAfterItRestarts) {
    const std::string sps = std::string("\0\0\0\x01\x67\x42", 6);
    auto first = std::make_unique<ScriptedServer>([&](TcpConnection& c, int index) {
        // Such attempts fail without a handshake and may happen more than once, so the number of
        // log lines before the restart is not fixed.
        if (index > 0) return;  // a reconnection before the restart finds nothing
        send_text(c, handshake(1, 640, 480, 25) + packet(TYPE_CONFIG, sps) + packet(TYPE_IDR, "I1") +
                         packet(TYPE_AUDIO_CFG, "\xbb\x80\x01\x10") + packet(TYPE_AUDIO_PCM, "old"));
    });
    const int port = first->port();
    ReceiverRun rx(port);
    ASSERT_EQ(rx.log.wait_for_prefix("Stream disconnect: "), "Stream disconnect: socket closed");
    // The first server has to be gone before the second one can listen on the same port.
    first.reset();

    ScriptedServer second(
        [&](TcpConnection& c, int) {
            send_text(c, handshake(2, 1280, 720, 30) + packet(TYPE_IDR, "I2"));  // no parameter sets resent
            hold_until_closed(c);
        },
        port);
    // The width in the prefix passes over the "Stream OK 640x480" line of the first connection.
    ASSERT_EQ(rx.log.wait_for_prefix("Stream OK 1280"), "Stream OK 1280x720@30 (v2)");
    ASSERT_TRUE(eventually([&] { return rx.buffer->depth() == 1; }));

    const auto texts = rx.log.texts();
    const std::string connecting = connecting_text("127.0.0.1", port);
    // The shortest run has five texts: connecting, OK, disconnect, connecting, OK. Each failed
    // attempt in between adds a disconnect and a connecting line.
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[0], connecting);
    EXPECT_EQ(texts[1], "Stream OK 640x480@25 (v1)");
    EXPECT_EQ(texts[2], "Stream disconnect: socket closed");
    EXPECT_EQ(texts[texts.size() - 2], connecting);
    // Starts at the first disconnect and stops short of the final "Stream OK": five texts give the
    // one pair 2 and 3, seven texts give 2 and 3, then 4 and 5.
    for (std::size_t i = 2; i + 1 < texts.size(); i += 2) {  // disconnect, connecting, ... pairs
        EXPECT_TRUE(texts[i].starts_with("Stream disconnect: ")) << texts[i];
        EXPECT_EQ(texts[i + 1], connecting);
    }
    // Nothing from before the loss is decoded after it; the stored
    // parameter sets and audio format outlive it.
    EXPECT_EQ(rx.buffer->get_dims(), (StreamDims{1280, 720, 30}));
    // The second phone sent no parameter sets, so these are the ones stored from the first; "I1"
    // is gone.
    EXPECT_EQ(pop_text(*rx.buffer), sps + "I2");
    EXPECT_EQ(rx.audio->depth(), 0u);
    EXPECT_EQ(rx.audio->get_format(), (AudioFormat{48000, 1, 16}));
}

TEST(Receiver, StopDuringThePauseEndsItWithoutAnotherAttempt) {
    Signal client_gone;
    ScriptedServer phone([&](TcpConnection& c, int) {
        // The phone sends nothing, so the 100 ms read limit runs out; the hold then returns when
        // the receiver closes its end.
        hold_until_closed(c);
        client_gone.raise();
    });
    ReceiverOptions o = test_options();
    o.read_timeout = 100ms;
    o.retry_pause = 60s;  // far longer than the test's deadline
    ReceiverRun rx(phone.port(), o);
    ASSERT_EQ(rx.log.wait_for_prefix("Stream disconnect: "), "Stream disconnect: timed out");
    ASSERT_TRUE(client_gone.wait());  // the receiver closed its connection: it is in the pause now
    // The thread has 5 s to end, so it can only pass if the stop cuts the 60 s pause short.
    EXPECT_TRUE(rx.stop_and_join());
    // Just the connecting and the disconnect text: a further attempt would have added a third.
    EXPECT_EQ(rx.log.texts().size(), 2u);
    EXPECT_EQ(phone.accepted(), 1);
}

TEST(Receiver, StopWhileWaitingForAPacketEndsItQuietly) {
    ScriptedServer phone([&](TcpConnection& c, int) {
        send_text(c, handshake(1, 640, 480, 30) + packet(TYPE_IDR, "I"));
        hold_until_closed(c);
    });
    ReceiverOptions o = test_options();
    // Far beyond the 5 s allowed for the join, so a receiver that noticed the stop only after its
    // read timed out would fail.
    o.read_timeout = 60s;
    ReceiverRun rx(phone.port(), o);
    ASSERT_TRUE(eventually([&] { return rx.buffer->depth() == 1; }));
    EXPECT_TRUE(rx.stop_and_join());
    EXPECT_EQ(rx.log.texts().size(), 2u);  // no disconnect text after a stop
    // Unlike a lost connection, a stop leaves the queued unit in the buffer.
    EXPECT_EQ(rx.buffer->depth(), 1u);
}

}  // namespace
}  // namespace qv
