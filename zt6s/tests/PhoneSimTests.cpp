// The receiver and the control client against the project's phone
// simulator, run as a child process on its own loopback address, with the
// received video decoded by FFmpeg.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <future>
#include <memory>

#include "testsupport/PhoneSimProcess.h"
#include "zt6s/ControlClient.h"
#include "zt6s/ReceiverLoop.h"
#include "zt6s/tests/TestPeers.h"

namespace qv {
namespace {

using namespace qv::test;

// Options after --host and --port.
std::vector<std::string> sim_args(std::vector<std::string> more = {}) {
    std::vector<std::string> a{"--no-beacon", "--quiet", "--width", "320", "--height",   "240",
                               "--fps",       "30",      "--gop",   "15",  "--duration", "120"};
    // Extra options go last, so a repeated one comes after its default: the restart test passes
    // "--width 640" behind the "--width 320" set here and expects 640 to win.
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

struct CodecDeleter {
    // FFmpeg's free functions take the address of the pointer in order to null it; here that is
    // the by-value parameter, so the unique_ptr's own copy is untouched.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Decodes the access units in order; returns the pictures' sizes.
std::vector<std::pair<int, int>> decode(const std::vector<SharedBytes>& units) {
    std::vector<std::pair<int, int>> pictures;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    std::unique_ptr<AVCodecContext, CodecDeleter> ctx(avcodec_alloc_context3(codec));
    std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    // A failure here or in a later send returns the pictures gathered so far, so it shows up in
    // the caller as a list that is too short.
    if (!ctx || !pkt || !frame || avcodec_open2(ctx.get(), codec, nullptr) < 0) return pictures;
    const auto drain = [&] {
        // Any nonzero result ends the loop, both "needs more input" and "end of stream", so this
        // serves after each unit as well as after the final flush.
        while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
            pictures.emplace_back(frame->width, frame->height);
            av_frame_unref(frame.get());
        }
    };
    for (const auto& u : units) {
        // The decoder reads a little past the end of its input.
        std::vector<std::uint8_t> padded(u.begin(), u.end());
        // The resize fills the padding with zeros, while the packet size below still counts only
        // the unit's own bytes.
        padded.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        // The packet only borrows these bytes and has no reference-counted buffer, so padded must
        // outlive the send; freeing the packet later does not free them.
        pkt->data = padded.data();
        pkt->size = static_cast<int>(u.size());
        if (avcodec_send_packet(ctx.get(), pkt.get()) < 0) return pictures;
        drain();
    }
    // A null packet starts the flush. Pictures the decoder still holds back come out only now;
    // without this the count could fall short of the number of units.
    avcodec_send_packet(ctx.get(), nullptr);
    drain();
    return pictures;
}

int first_nal_type(const SharedBytes& u) {
    // Writing the bound as i + 3 < size keeps u[i + 3] in range and avoids an unsigned wrap for
    // units under three bytes. A four-byte start code matches too, one position later: 00 00 00 01
    // 67 is found at i = 1 and gives 0x67 & 0x1f = 7. Without a start code the result is -1.
    for (std::size_t i = 0; i + 3 < u.size(); ++i)
        if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) return u[i + 3] & 0x1f;
    return -1;
}

class Receiving {
public:
    Receiving(const std::string& host, int port) {
        ReceiverOptions o;
        o.retry_pause = 50ms;
        o.read_timeout = 5s;
        // Host, port and options are captured by value because the loop outlives the constructor's
        // parameters. The thread starts in the constructor's body, when the buffers, the stop
        // event and the log already exist.
        _done = std::async(std::launch::async, [=, this] {
            receiver_loop(
                host, port, buffer, audio, stop, [this](const std::string& s) { log.add(s); }, o);
        });
    }
    ~Receiving() {
        // The stop must be set before the wait, since the loop otherwise keeps reconnecting; the
        // wait then keeps the members alive until the thread has finished with them.
        stop->set();
        _done.wait();
    }
    std::shared_ptr<FrameBuffer> buffer = std::make_shared<FrameBuffer>();
    std::shared_ptr<AudioBuffer> audio = std::make_shared<AudioBuffer>();
    std::shared_ptr<StopEvent> stop = std::make_shared<StopEvent>();
    TextLog log;

private:
    std::future<void> _done;
};

// Pops until n units are gathered, waiting whenever the queue is empty. If nothing arrives in time
// it returns fewer than n, so callers check the size before indexing.
std::vector<SharedBytes> take(FrameBuffer& fb, std::size_t n) {
    std::vector<SharedBytes> out;
    while (out.size() < n)
        if (auto u = fb.pop_annexb())
            out.push_back(std::move(*u));
        else if (!eventually([&] { return fb.depth() > 0; }))
            break;
    return out;
}

class PhoneSim : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test's body from running.
        if (PhoneSimProcess::default_path().empty()) GTEST_SKIP() << "phone simulator not built";
    }
};

TEST_F(PhoneSim, StreamDeliversDecodableVideoFromAnIdrAndWholePcmFrames) {
    PhoneSimProcess sim("127.0.0.2", sim_args({"--name", "zt6s stream"}));
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    const int port = sim.stream_port();

    Receiving rx("127.0.0.2", port);
    ASSERT_EQ(rx.log.wait_for_prefix("Stream OK"), "Stream OK 320x240@30 (v1)");
    const auto units = take(*rx.buffer, 20);
    ASSERT_EQ(units.size(), 20u);
    EXPECT_EQ(first_nal_type(units[0]), 7);    // parameter sets in front of ...
    EXPECT_TRUE(is_idr_nal(units[0].span()));  // ... the key unit that starts the run
    EXPECT_NE(first_nal_type(units[1]), 7);    // and only once
    // One picture per unit, all of the announced size: this holds only if the run starts at a key
    // unit and no unit is missing or cut.
    EXPECT_EQ(decode(units), (std::vector<std::pair<int, int>>(20, {320, 240})));

    ASSERT_TRUE(eventually([&] { return rx.audio->configured() && rx.audio->depth() >= 3; }));
    EXPECT_EQ(rx.audio->get_format(), (AudioFormat{48000, 2, 16}));
    for (int i = 0; i < 3; ++i) {
        const auto chunk = rx.audio->pop_pcm();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->size() % 4, 0u);  // whole stereo 16-bit frames
        EXPECT_GT(chunk->size(), 0u);
    }
}

TEST_F(PhoneSim, ReceiverPicksTheSimulatorUpAgainAfterItIsKilledAndRestarted) {
    PhoneSimProcess sim("127.0.0.3", sim_args());
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    const int port = sim.stream_port();
    Receiving rx("127.0.0.3", port);
    ASSERT_EQ(rx.log.wait_for_prefix("Stream OK"), "Stream OK 320x240@30 (v1)");
    ASSERT_EQ(take(*rx.buffer, 3).size(), 3u);

    sim.kill();
    ASSERT_NE(rx.log.wait_for_prefix("Stream disconnect: "), "");
    // Waiting for the emptied queue matters: units left from the first run would otherwise be
    // taken below as if they were 640x360.
    ASSERT_TRUE(eventually([&] { return rx.buffer->need_keyframe() && rx.buffer->depth() == 0; }));

    // The port has to stay the same, because the receiver goes on retrying the address it was
    // started with.
    sim.restart(port, sim_args({"--width", "640", "--height", "360"}));
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    ASSERT_EQ(sim.stream_port(), port);
    // The log still holds "Stream OK 320x240@30 (v1)", so the prefix includes the new width to
    // tell the two connections apart.
    ASSERT_EQ(rx.log.wait_for_prefix("Stream OK 640"), "Stream OK 640x360@30 (v1)");
    const auto units = take(*rx.buffer, 5);
    ASSERT_EQ(units.size(), 5u);
    EXPECT_EQ(first_nal_type(units[0]), 7);
    EXPECT_TRUE(is_idr_nal(units[0].span()));
    EXPECT_EQ(decode(units), (std::vector<std::pair<int, int>>(5, {640, 360})));
}

TEST_F(PhoneSim, ControlSessionAndAStalledControlChannel) {
    PhoneSimProcess sim("127.0.0.4", sim_args({"--name", "zt6s control"}));
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    const int port = sim.stream_port();

    ControlClient client;
    const NetResult c = client.connect("127.0.0.4", port);
    ASSERT_TRUE(c.ok) << c.message;
    EXPECT_TRUE(client.state().contains("zoom"));

    ControlResult r = client.cmd("set_zoom", {{"v", 2.5}});
    ASSERT_TRUE(r.ok) << r.message;
    // r.ok tells whether the exchange worked, reply["ok"] whether the simulator accepted the
    // command.
    EXPECT_EQ(r.reply["ok"], true);
    EXPECT_EQ(client.state()["zoom"], 2.5);
    r = client.cmd("request_keyframe");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.reply["ok"], true);
    r = client.cmd("studio_banks");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.reply["banks"].is_array());
    EXPECT_FALSE(r.reply["banks"].empty());
    client.close();

    PhoneSimProcess stalled("127.0.0.5", sim_args({"--stall-control-after", "1"}));
    ASSERT_TRUE(stalled.wait_ready()) << stalled.err();
    const int stalled_port = stalled.stream_port();
    ControlOptions o;
    o.io_timeout = 300ms;
    ControlClient impatient(o);
    ASSERT_TRUE(impatient.connect("127.0.0.5", stalled_port).ok);  // "state" is still answered
    // The second round shows that one time-out neither closes the session nor leaves the next
    // command with a different outcome.
    for (int i = 0; i < 2; ++i) {
        r = impatient.cmd("zoom_in");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "timed out");
    }
    EXPECT_TRUE(impatient.is_connected());
}

}  // namespace
}  // namespace qv
