// The built simulator as a real child process on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "testsupport/PhoneSimProcess.h"
#include "tools/phone_sim/SimWire.h"
#include "tools/phone_sim/Socket.h"
#include "tools/phone_sim/tests/TestDecoder.h"

namespace qv::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using qv::test::PhoneSimProcess;

// A blocking TCP client whose every read has a deadline.
class Client {
public:
    // Takes a dotted IPv4 address only, since inet_pton resolves no names. The connect itself has
    // no deadline; only the reads do.
    bool connect(const std::string& host, int port) {
        _fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        return ::connect(_fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void close() { _fd.reset(); }
    int fd() const { return _fd.get(); }

    // False when the deadline passes or the peer closes first; `got` tells how many arrived.
    bool recv_exact(std::size_t n, Bytes& out, Clock::time_point deadline, std::size_t* got = nullptr) {
        // out has n bytes even after a short read, so a caller that gets false must go by `got`
        // and not by the size of out.
        out.resize(n);
        std::size_t have = 0;
        while (have < n) {
            // The deadline covers the whole read: every pass waits only for the time still left,
            // so a peer that trickles bytes cannot extend it.
            if (!_wait_readable(deadline)) break;
            const ssize_t r = ::recv(_fd.get(), out.data() + have, n - have, 0);
            // 0 means the peer closed and a negative value is an error; both end the read with
            // what has arrived so far.
            if (r <= 0) break;
            have += static_cast<std::size_t>(r);
        }
        if (got) *got = have;
        // With n = 0 the loop never runs and this is true at once, so a packet with an empty
        // payload needs no further data.
        return have == n;
    }

    // Reads one byte at a time so that nothing behind the line break is taken from the socket. The
    // client keeps no buffer of its own, and readable_before can therefore tell whether more has
    // come. The break is left off the result; an unfinished line is dropped when the deadline
    // passes or the peer closes.
    std::optional<std::string> read_line(Clock::time_point deadline) {
        std::string line;
        for (;;) {
            if (!_wait_readable(deadline)) return std::nullopt;
            char c;
            if (::recv(_fd.get(), &c, 1, 0) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
    }

    bool send_line(const std::string& text) { return send_all(_fd.get(), text + "\n"); }

    // True when something (a byte or the end) arrives before the deadline.
    bool readable_before(Clock::time_point deadline) { return _wait_readable(deadline); }

private:
    bool _wait_readable(Clock::time_point deadline) {
        // The cast cuts towards zero, so a deadline missed by less than a millisecond gives 0, not
        // a negative count. poll then looks once without blocking, which is what makes
        // readable_before(Clock::now()) usable as a check of the present state.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) return false;
        pollfd p{_fd.get(), POLLIN, 0};
        // A closed or reset connection also makes poll return 1; the recv that follows tells it
        // apart from data.
        return ::poll(&p, 1, static_cast<int>(left.count())) == 1;
    }
    UniqueFd _fd;
};

// For a packet announced above MAX_PACKET_SIZE the payload stays empty, so header.size and
// payload.size() can differ.
struct Packet {
    PacketHeader header;
    Bytes payload;
};

// Gives nothing when the header or the payload is incomplete, whether through the deadline or a
// close. Packets have no marker to search for here, so after such a failure the reader is no
// longer at a packet boundary and the connection should not be read on.
std::optional<Packet> read_packet(Client& c, Clock::time_point deadline) {
    Bytes h;
    if (!c.recv_exact(PACKET_HEADER_SIZE, h, deadline)) return std::nullopt;
    Packet p;
    p.header = *decode_packet_header(h);
    if (p.header.size > MAX_PACKET_SIZE) return p;  // announced only; nothing to read
    if (!c.recv_exact(p.header.size, p.payload, deadline)) return std::nullopt;
    return p;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Options after --host 127.0.0.1 --port 0.
std::vector<std::string> base_args(std::vector<std::string> more) {
    // With a group of 1000 frames a regular IDR comes only every 33 s or so at 30 fps. An IDR seen
    // in a test after the first one therefore has another cause, such as a request.
    std::vector<std::string> args = {"--no-beacon", "--width", "320",  "--height",
                                     "240",         "--gop",   "1000", "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Connects and reads the handshake; fails the test when either does not work.
void open_stream(PhoneSimProcess& sim, Client& c, StreamHandshake* hs_out = nullptr) {
    // The ASSERT macros return from this function only, and need it to be void, so the results go
    // out through parameters. Callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(c.connect("127.0.0.1", sim.stream_port()));
    Bytes hs;
    ASSERT_TRUE(c.recv_exact(HANDSHAKE_SIZE, hs, Clock::now() + 5s));
    // The magic is not compared here: the bad-magic test needs the handshake handed back with its
    // foreign magic.
    if (hs_out) *hs_out = *decode_handshake(hs);
}

// Reads until the parameter sets and the IDR after them have arrived.
void read_until_idr(Client& c, Clock::time_point deadline, Bytes& config, Bytes& idr) {
    // Starts out false on every call, so parameter sets seen in an earlier call do not count: each
    // IDR waited for must bring its own. Audio and plain pictures on the way are read and dropped.
    bool have_config = false;
    while (auto p = read_packet(c, deadline)) {
        if (p->header.type == TYPE_CONFIG) {
            config = p->payload;
            have_config = true;
        } else if (p->header.type == TYPE_IDR) {
            ASSERT_TRUE(have_config) << "IDR without parameter sets before it";
            idr = p->payload;
            return;
        }
    }
    // Reached when the deadline passes and also when the stream ends early, since read_packet
    // gives nothing in both cases.
    FAIL() << "no IDR before the deadline";
}

TEST(SimProcess, StreamIsRealH264AndPcm) {
    PhoneSimProcess sim("127.0.0.1", base_args({"--name", "Cam A", "--fps", "30", "--sample-rate", "44100",
                                                "--channels", "1"}));
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    Client c;
    StreamHandshake hs;
    ASSERT_NO_FATAL_FAILURE(open_stream(sim, c, &hs));
    EXPECT_EQ(hs, (StreamHandshake{STREAM_MAGIC, 1, 320, 240, 30}));

    // One deadline for the whole exchange, so the test ends after 10 s at the latest however the
    // packets are spread.
    const auto deadline = Clock::now() + 10s;
    auto first = read_packet(c, deadline);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header.type, TYPE_AUDIO_CFG);
    // The first two bytes are the sample rate, high byte first: 0xAC44 = 172 * 256 + 68 = 44100.
    // The third is the one channel asked for.
    EXPECT_EQ(first->payload, (Bytes{0xAC, 0x44, 0x01, 0x10}));

    test::TestDecoder dec;
    ASSERT_TRUE(dec.ok());
    std::vector<test::DecodedPicture> pictures;
    std::vector<std::uint8_t> video_types;
    std::size_t pcm_bytes = 0;
    std::optional<std::uint32_t> first_video_pts;
    std::uint32_t last_video_pts = 0;
    Bytes config;
    while (pictures.size() < 10) {
        auto p = read_packet(c, deadline);
        ASSERT_TRUE(p) << "stream ended early";
        const auto t = p->header.type;
        if (t == TYPE_AUDIO_PCM) {
            EXPECT_EQ(p->payload.size() % 2, 0u) << "whole mono frames";
            pcm_bytes += p->payload.size();
            continue;
        }
        ASSERT_TRUE(t == TYPE_CONFIG || t == TYPE_IDR || t == TYPE_P) << int(t);
        // Config packets are recorded too. The list thus has exactly two entries when the first
        // IDR arrives, and the choice of what to feed the decoder below depends on that.
        video_types.push_back(t);
        if (t == TYPE_CONFIG) {
            const auto units = find_nal_units(p->payload);
            // The parameter sets travel in a packet of their own, SPS before PPS, with no slice in
            // it.
            ASSERT_EQ(units.size(), 2u);
            EXPECT_EQ(units[0].type, NAL_SPS);
            EXPECT_EQ(units[1].type, NAL_PPS);
            config = p->payload;
            continue;
        }
        // Only pictures get here, as config and audio packets have left the pass already; the time
        // span is thus measured from picture to picture.
        if (!first_video_pts) first_video_pts = p->header.pts_ms;
        last_video_pts = p->header.pts_ms;
        EXPECT_EQ(split_parameter_sets(p->payload).idr, t == TYPE_IDR);
        // the decoder gets the parameter sets once, in front of the first IDR
        const Bytes unit = video_types.size() == 2 ? concat(config, p->payload) : p->payload;
        ASSERT_TRUE(dec.decode(unit, pictures));
    }
    ASSERT_GE(video_types.size(), 2u);
    EXPECT_EQ(video_types[0], TYPE_CONFIG);
    EXPECT_EQ(video_types[1], TYPE_IDR);
    // The next regular IDR would be 1000 frames on, so a second one among these few pictures would
    // be unasked for.
    EXPECT_EQ(std::count(video_types.begin(), video_types.end(), TYPE_IDR), 1);
    for (const auto& pic : pictures) {
        EXPECT_EQ(pic.width, 320);
        EXPECT_EQ(pic.height, 240);
    }
    EXPECT_NE(pictures.front().luma, pictures.back().luma);
    // 9 frame periods at 30 fps, stamped on the stream clock
    EXPECT_NEAR(static_cast<double>(last_video_pts - *first_video_pts), 300.0, 2.0);
    EXPECT_GT(pcm_bytes, 0u);
}

TEST(SimProcess, KeyframeRequestBringsAnIdrSoon) {
    // Without audio each packet after the first IDR must be a picture, which lets the loop below
    // insist on TYPE_P for three packets in a row.
    PhoneSimProcess sim("127.0.0.1", base_args({"--no-audio"}));
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    Client stream;
    ASSERT_NO_FATAL_FAILURE(open_stream(sim, stream));
    Bytes config, idr;
    ASSERT_NO_FATAL_FAILURE(read_until_idr(stream, Clock::now() + 5s, config, idr));
    // a few plain pictures first, so the next IDR can only come from the request
    for (int i = 0; i < 3; ++i) {
        auto p = read_packet(stream, Clock::now() + 2s);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->header.type, TYPE_P);
    }

    Client control;
    ASSERT_TRUE(control.connect("127.0.0.1", sim.control_port()));
    // The hello line comes first on every control connection and has to be taken off, or it would
    // be mistaken for the reply.
    ASSERT_TRUE(control.read_line(Clock::now() + 5s));
    ASSERT_TRUE(control.send_line(R"({"cmd": "request_keyframe"})"));
    const auto reply = control.read_line(Clock::now() + 5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(*reply)["ok"], true);
    // with 30 fps the IDR is due within a frame or two; allow a loaded machine
    ASSERT_NO_FATAL_FAILURE(read_until_idr(stream, Clock::now() + 1500ms, config, idr));
    EXPECT_TRUE(split_parameter_sets(idr).idr);
}

TEST(SimProcess, ControlChannelAnswersAndLogsInOrder) {
    // The process id keeps test runs that go on side by side from sharing a log. A file left over
    // under the same name is removed first, since its entries would upset the counts.
    const auto log_path =
        std::filesystem::temp_directory_path() / ("phone_sim_log_" + std::to_string(::getpid()) + ".jsonl");
    std::filesystem::remove(log_path);
    PhoneSimProcess sim("127.0.0.1", base_args({"--name", "Cam L", "--log", log_path.string()}));
    ASSERT_TRUE(sim.wait_ready()) << sim.err();

    Client control;
    ASSERT_TRUE(control.connect("127.0.0.1", sim.control_port()));
    const auto hello = control.read_line(Clock::now() + 5s);
    ASSERT_TRUE(hello);
    EXPECT_EQ(*hello, "ZT6C 1 Cam L");
    // The third request is no JSON on purpose: it must get a reply with ok false and be logged
    // like the others, with a null request, and the connection must go on to serve the fourth.
    const std::vector<std::string> requests = {R"({"cmd": "state"})", R"({"cmd": "set_zoom", "v": 2.5})",
                                               "not json", R"({"cmd": "studio_banks"})"};
    std::vector<json> replies;
    // Sends a request only after the reply to the one before, so replies[i] belongs to
    // requests[i].
    for (const auto& r : requests) {
        ASSERT_TRUE(control.send_line(r));
        const auto line = control.read_line(Clock::now() + 5s);
        ASSERT_TRUE(line);
        replies.push_back(json::parse(*line));
    }
    EXPECT_EQ(replies[0]["device_name"], "Cam L");
    EXPECT_EQ(replies[1], json::parse(R"({"ok": true, "zoom": 2.5})"));
    EXPECT_EQ(replies[2]["ok"], false);
    EXPECT_EQ(replies[3]["banks"].size(), 3u);

    // every entry is written before its reply, so all four are there now
    std::ifstream in(log_path);
    std::vector<json> entries;
    for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
    // Four entries for four requests: the hello is not logged.
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // seq counts from 1, the index from 0.
        EXPECT_EQ(entries[i]["seq"], i + 1);
        EXPECT_EQ(entries[i]["line"], requests[i]);
        EXPECT_EQ(entries[i]["replied"], true);
        EXPECT_EQ(entries[i]["reply"], replies[i]);
    }
    EXPECT_EQ(entries[1]["cmd"], "set_zoom");
    EXPECT_EQ(entries[1]["request"]["v"], 2.5);
    EXPECT_TRUE(entries[2]["request"].is_null());
    std::filesystem::remove(log_path);
}

TEST(SimProcess, StalledControlReadsButDoesNotAnswer) {
    const auto log_path =
        std::filesystem::temp_directory_path() / ("phone_sim_stall_" + std::to_string(::getpid()) + ".jsonl");
    std::filesystem::remove(log_path);
    // One request is answered normally, and the stall begins with the second.
    PhoneSimProcess sim("127.0.0.1", base_args({"--stall-control-after", "1", "--log", log_path.string()}));
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    Client control;
    ASSERT_TRUE(control.connect("127.0.0.1", sim.control_port()));
    ASSERT_TRUE(control.read_line(Clock::now() + 5s));
    ASSERT_TRUE(control.send_line(R"({"cmd": "state"})"));
    ASSERT_TRUE(control.read_line(Clock::now() + 5s));
    ASSERT_TRUE(control.send_line(R"({"cmd": "set_zoom", "v": 3.0})"));
    // the request is read and logged...
    const auto deadline = Clock::now() + 5s;
    std::vector<json> entries;
    // The log is written by another process, and no reply tells when the entry is there, so the
    // file is read again until two entries show up. Each pass reads it from the start, hence the
    // clear.
    while (entries.size() < 2 && Clock::now() < deadline) {
        entries.clear();
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
        // poll takes no bytes off the socket, so a reply arriving during these waits would still
        // be found by the check at the end.
        if (entries.size() < 2) control.readable_before(Clock::now() + 20ms);  // paced re-read of the file
    }
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["cmd"], "set_zoom");
    EXPECT_EQ(entries[1]["replied"], false);
    // ...and never answered
    EXPECT_FALSE(control.readable_before(Clock::now() + 300ms));
    std::filesystem::remove(log_path);
}

// A file that does not exist yet reads as an empty list, so callers can poll for entries before
// the first one is written. Each line must be one whole JSON value.
std::vector<json> read_log(const std::filesystem::path& path) {
    std::vector<json> entries;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
    return entries;
}

TEST(SimProcess, HeldControlRequestsAreAnsweredInOrderOnceTheStallEnds) {
    const auto log_path =
        std::filesystem::temp_directory_path() / ("phone_sim_hold_" + std::to_string(::getpid()) + ".jsonl");
    std::filesystem::remove(log_path);
    // The stall lasts 1 s. The silence is checked only up to 700 ms after the hello, which leaves
    // a little under 300 ms before the replies may start.
    PhoneSimProcess sim("127.0.0.1", base_args({"--stall-control-seconds", "1", "--log", log_path.string()}));
    ASSERT_TRUE(sim.wait_ready()) << sim.err();

    Client control;
    ASSERT_TRUE(control.connect("127.0.0.1", sim.control_port()));
    ASSERT_TRUE(control.read_line(Clock::now() + 5s)) << "the hello comes at once";
    const auto hello_at = Clock::now();  // the phone's second started before this
    const std::vector<std::string> held = {R"({"cmd": "set_zoom", "v": 2.5})", R"({"cmd": "zoom_in"})",
                                           R"({"cmd": "set_iso", "v": 800})"};
    // All three go out before any reply is read, so they wait in the phone together.
    for (const auto& r : held) ASSERT_TRUE(control.send_line(r));
    // The held requests wait out the stall: nothing comes during it...
    EXPECT_FALSE(control.readable_before(hello_at + 700ms));
    // ...then their replies, in order, each as the phone carried it out then.
    std::vector<json> replies;
    for (std::size_t i = 0; i < held.size(); ++i) {
        const auto line = control.read_line(Clock::now() + 5s);
        ASSERT_TRUE(line) << "reply " << i;
        replies.push_back(json::parse(*line));
    }
    EXPECT_EQ(replies[0], json::parse(R"({"ok": true, "zoom": 2.5})"));
    // 3.0 follows from the 2.5 set just before, which shows that zoom_in was carried out after
    // set_zoom and not on the zoom the phone started with.
    EXPECT_EQ(replies[1], json::parse(R"({"ok": true, "zoom": 3.0})"));
    EXPECT_EQ(replies[2], json::parse(R"({"ok": true, "iso": 800, "ae": false})"));
    // A later request is answered at once.
    ASSERT_TRUE(control.send_line(R"({"cmd": "state"})"));
    const auto state = control.read_line(Clock::now() + 5s);
    ASSERT_TRUE(state);
    EXPECT_EQ(json::parse(*state)["zoom"], 3.0);

    std::vector<json> entries = read_log(log_path);
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]["seq"], i + 1);
        EXPECT_EQ(entries[i]["line"], i < 3 ? held[i] : R"({"cmd": "state"})");
        // The first three entries were held; the later state request found the stall over and is
        // logged as not held.
        EXPECT_EQ(entries[i]["held"], i < 3) << i;
        EXPECT_EQ(entries[i]["replied"], true) << i;
    }

    // Every connection has its own stall; one that ends inside it leaves
    // its held request logged, never answered nor carried out.
    Client second;
    // The first connection is past its stall by now, yet this one is silent again after its hello.
    ASSERT_TRUE(second.connect("127.0.0.1", sim.control_port()));
    ASSERT_TRUE(second.read_line(Clock::now() + 5s));
    ASSERT_TRUE(second.send_line(R"({"cmd": "set_zoom", "v": 9.0})"));
    EXPECT_FALSE(second.readable_before(Clock::now() + 200ms));
    // Closes while the request is still held; the log entry is expected only after this.
    second.close();
    const auto deadline = Clock::now() + 5s;
    // The first client serves as the timer here, as no reply is due on it.
    while ((entries = read_log(log_path)).size() < 5 && Clock::now() < deadline)
        control.readable_before(Clock::now() + 20ms);  // paced re-read of the file
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[4]["cmd"], "set_zoom");
    EXPECT_EQ(entries[4]["held"], true);
    EXPECT_EQ(entries[4]["replied"], false);
    // Asks over the first connection, because the zoom belongs to the phone and not to a
    // connection: had the held request run, this would say 9.0.
    ASSERT_TRUE(control.send_line(R"({"cmd": "state"})"));
    const auto after = control.read_line(Clock::now() + 5s);
    ASSERT_TRUE(after);
    EXPECT_EQ(json::parse(*after)["zoom"], 3.0) << "the dropped request was carried out";
    std::filesystem::remove(log_path);
}

TEST(SimProcess, HelloFaults) {
    {
        PhoneSimProcess sim("127.0.0.1", base_args({"--control-hello", "zt6c lower"}));
        ASSERT_TRUE(sim.wait_ready()) << sim.err();
        Client control;
        ASSERT_TRUE(control.connect("127.0.0.1", sim.control_port()));
        EXPECT_EQ(control.read_line(Clock::now() + 5s), "zt6c lower");
    }
    {
        PhoneSimProcess sim("127.0.0.1", base_args({"--control-close-before-hello"}));
        ASSERT_TRUE(sim.wait_ready()) << sim.err();
        Client control;
        ASSERT_TRUE(control.connect("127.0.0.1", sim.control_port()));
        Bytes none;
        // Starts at 1 so that the 0 expected below must have been written by recv_exact.
        std::size_t got = 1;
        EXPECT_FALSE(control.recv_exact(1, none, Clock::now() + 5s, &got));
        EXPECT_EQ(got, 0u);
        // recv_exact gives false for a closed peer and for a silent one alike. A closed socket
        // stays readable, a silent one does not, so this poll without waiting separates the two.
        EXPECT_TRUE(control.readable_before(Clock::now())) << "closed, not silent";
    }
}

TEST(SimProcess, StreamFaults) {
    {
        PhoneSimProcess sim("127.0.0.1", base_args({"--bad-magic"}));
        ASSERT_TRUE(sim.wait_ready()) << sim.err();
        Client c;
        StreamHandshake hs;
        ASSERT_NO_FATAL_FAILURE(open_stream(sim, c, &hs));
        EXPECT_EQ(hs.magic, (std::array<std::uint8_t, 4>{'N', 'O', 'P', 'E'}));
    }
    {
        PhoneSimProcess sim("127.0.0.1", base_args({"--stop-sending"}));
        ASSERT_TRUE(sim.wait_ready()) << sim.err();
        Client c;
        StreamHandshake hs;
        ASSERT_NO_FATAL_FAILURE(open_stream(sim, c, &hs));
        EXPECT_EQ(hs.magic, STREAM_MAGIC);
        EXPECT_FALSE(c.readable_before(Clock::now() + 300ms)) << "nothing after the handshake";
    }
    {
        // Three packets arrive whole and the fourth is cut.
        PhoneSimProcess sim("127.0.0.1", base_args({"--close-mid-payload", "--fault-after", "3"}));
        ASSERT_TRUE(sim.wait_ready()) << sim.err();
        Client c;
        ASSERT_NO_FATAL_FAILURE(open_stream(sim, c));
        const auto deadline = Clock::now() + 5s;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(read_packet(c, deadline)) << i;
        Bytes h, payload;
        ASSERT_TRUE(c.recv_exact(PACKET_HEADER_SIZE, h, deadline));
        const auto header = *decode_packet_header(h);
        // With at least 2 bytes announced, half a payload is neither empty nor complete, so the
        // cut is sure to be visible.
        ASSERT_GE(header.size, 2u);
        std::size_t got = 0;
        EXPECT_FALSE(c.recv_exact(header.size, payload, deadline, &got));
        // Integer division, so a payload of 1001 bytes stops after 500.
        EXPECT_EQ(got, header.size / 2);
        EXPECT_LT(Clock::now(), deadline) << "closed, not just silent";
    }
    {
        PhoneSimProcess sim("127.0.0.1", base_args({"--oversized-packet", "--fault-after", "2"}));
        ASSERT_TRUE(sim.wait_ready()) << sim.err();
        Client c;
        ASSERT_NO_FATAL_FAILURE(open_stream(sim, c));
        const auto deadline = Clock::now() + 5s;
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(read_packet(c, deadline)) << i;
        Bytes h;
        // Reads the header by hand, since only the announced size matters: one above the limit,
        // with no payload behind it.
        ASSERT_TRUE(c.recv_exact(PACKET_HEADER_SIZE, h, deadline));
        EXPECT_EQ(decode_packet_header(h)->size, MAX_PACKET_SIZE + 1);
        EXPECT_FALSE(c.readable_before(Clock::now() + 200ms)) << "nothing follows the announcement";
    }
}

TEST(SimProcess, ProbesAndDroppedClientsLeaveTheLiveClientServed) {
    // a tight client limit: hung-up clients must be told apart from the live one
    PhoneSimProcess sim("127.0.0.1", base_args({"--max-clients", "2"}));
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    Client live;
    ASSERT_NO_FATAL_FAILURE(open_stream(sim, live));
    Bytes config, idr;
    ASSERT_NO_FATAL_FAILURE(read_until_idr(live, Clock::now() + 5s, config, idr));

    for (int i = 0; i < 8; ++i) {
        Client other;
        ASSERT_TRUE(other.connect("127.0.0.1", sim.stream_port()));
        Bytes some;
        switch (i % 4) {
            case 0:  // a probe: the first four bytes, then gone
                ASSERT_TRUE(other.recv_exact(4, some, Clock::now() + 5s));
                EXPECT_EQ(some, Bytes(STREAM_MAGIC.begin(), STREAM_MAGIC.end()));
                break;
            case 1:  // gone before reading anything
                break;
            case 2:  // gone inside the first payloads
                ASSERT_TRUE(other.recv_exact(HANDSHAKE_SIZE + 12, some, Clock::now() + 5s));
                break;
            case 3: {  // gone after some video, reset instead of closed
                ASSERT_TRUE(other.recv_exact(HANDSHAKE_SIZE, some, Clock::now() + 5s));
                ASSERT_TRUE(read_packet(other, Clock::now() + 5s));
                // Linger switched on with a time of 0 makes close send a reset instead of the
                // normal end, so the phone meets a connection error rather than an orderly close.
                linger lg{1, 0};
                ::setsockopt(other.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                break;
            }
        }
    }
    // the live client kept its place: its stream goes on without a gap
    int pictures = 0;
    const auto deadline = Clock::now() + 5s;
    while (pictures < 15) {
        auto p = read_packet(live, deadline);
        ASSERT_TRUE(p) << "live stream interrupted\n" << sim.err();
        // Counts pictures only; config and audio packets pass without bringing the loop nearer to
        // its end.
        if (p->header.type == TYPE_P || p->header.type == TYPE_IDR) ++pictures;
    }
    // and a new client still gets a full start
    Client late;
    ASSERT_NO_FATAL_FAILURE(open_stream(sim, late));
    ASSERT_NO_FATAL_FAILURE(read_until_idr(late, Clock::now() + 5s, config, idr));

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait_exit(5s), 0);
}

TEST(SimProcess, BeaconsCarryPortsNameAndAddress) {
    UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // sin_port is still 0, so the system picks a free port. getsockname then reads it back, and it
    // has to be known before the phone starts because it goes into the arguments.
    ASSERT_EQ(::bind(udp.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(udp.get(), reinterpret_cast<sockaddr*>(&a), &len);
    const int beacon_port = ntohs(a.sin_port);

    PhoneSimProcess sim("127.0.0.2",
                        {"--name", "Cam Z", "--width", "64", "--height", "64", "--beacon",
                         "127.0.0.1:" + std::to_string(beacon_port), "--beacon-interval", "0.2", "--quiet"});
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    pollfd p{udp.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no beacon";
    char buf[4096];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    // Takes the datagram off the socket, so the last poll can succeed only on a second beacon.
    const ssize_t n = ::recvfrom(udp.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    ASSERT_GT(n, 0);
    const json beacon = json::parse(std::string(buf, static_cast<std::size_t>(n)));
    EXPECT_EQ(beacon["magic"], "ZT6W");
    EXPECT_EQ(beacon["port"], sim.stream_port());
    // The control port is always announced as the stream port plus one.
    EXPECT_EQ(beacon["ctrl"], sim.stream_port() + 1);
    EXPECT_EQ(beacon["name"], "Cam Z");
    EXPECT_EQ(beacon["ip"], "127.0.0.2");
    char from_text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, from_text, sizeof from_text);
    // The sender address must match the ip field too: the phone sends from its own address, not
    // from the default 127.0.0.1.
    EXPECT_STREQ(from_text, "127.0.0.2");
    // the next one follows at the interval
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
}

TEST(SimProcess, PhonesSideBySideOnOnePort) {
    PhoneSimProcess first("127.0.0.2", {"--no-beacon", "--width", "64", "--height", "64"});
    ASSERT_TRUE(first.wait_ready()) << first.err();
    const int port = first.stream_port();
    PhoneSimProcess second("127.0.0.3",
                           {"--no-beacon", "--width", "64", "--height", "64", "--name", "Second"}, port);
    ASSERT_TRUE(second.wait_ready()) << second.err();
    EXPECT_EQ(second.stream_port(), first.stream_port());
    Client c;
    ASSERT_TRUE(c.connect("127.0.0.3", second.control_port()));
    EXPECT_EQ(c.read_line(Clock::now() + 5s), "ZT6C 1 Second");
    // the same pair on the same address is taken
    PhoneSimProcess third("127.0.0.2", {"--no-beacon"}, port);
    // Status 1 stands for a failed start such as this one, while bad arguments end with 2.
    EXPECT_EQ(third.wait_exit(5s), 1);
    EXPECT_NE(third.err().find("cannot listen on 127.0.0.2:" + std::to_string(port)), std::string::npos)
        << third.err();
}

TEST(SimProcess, EndsWithStatusZero) {
    {
        PhoneSimProcess sim("127.0.0.1", base_args({"--duration", "0.3"}));
        ASSERT_TRUE(sim.wait_ready()) << sim.err();
        Client c;  // a connected client must not hold the exit up
        ASSERT_NO_FATAL_FAILURE(open_stream(sim, c));
        EXPECT_EQ(sim.wait_exit(5s), 0);
        EXPECT_NE(sim.err().find("duration reached"), std::string::npos);
    }
    // Both signals must end the phone cleanly in its most awkward state: a stream client connected
    // and a control request that is never answered.
    for (int sig : {SIGTERM, SIGINT}) {
        PhoneSimProcess sim("127.0.0.1", base_args({"--stall-control"}));
        ASSERT_TRUE(sim.wait_ready()) << sim.err();
        Client stream, control;
        ASSERT_NO_FATAL_FAILURE(open_stream(sim, stream));
        ASSERT_TRUE(control.connect("127.0.0.1", sim.control_port()));
        ASSERT_TRUE(control.read_line(Clock::now() + 5s));
        ASSERT_TRUE(control.send_line(R"({"cmd": "state"})"));
        sim.signal(sig);
        EXPECT_EQ(sim.wait_exit(5s), 0) << sig;
    }
    {
        // The rate is refused before the phone gets ready, so the test waits for the exit straight
        // away and not for the ready line.
        PhoneSimProcess sim("127.0.0.1", {"--fps", "1000"});
        EXPECT_EQ(sim.wait_exit(5s), 2);
        EXPECT_NE(sim.err().find("usage: quillmarsh-phone-sim"), std::string::npos);
    }
}

}  // namespace
}  // namespace qv::sim
