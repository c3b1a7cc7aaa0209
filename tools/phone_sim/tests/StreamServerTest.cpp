// The stream server in-process, with a client that stops reading.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>

#include "tools/phone_sim/StreamServer.h"

namespace qv::sim {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Reads exactly n bytes against one fixed deadline; the time left is worked out again before each
// poll, so data that trickles in cannot stretch the wait. A timeout, an error or a closed
// connection gives false, and out then still has size n with only its front part received.
bool recv_exact(int fd, std::size_t n, Bytes& out, Clock::time_point deadline) {
    out.resize(n);
    std::size_t have = 0;
    while (have < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() < 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
        const ssize_t r = ::recv(fd, out.data() + have, n - have, 0);
        if (r <= 0) return false;
        have += static_cast<std::size_t>(r);
    }
    return true;
}

// Stores n high byte first in the payload, so that the reader can tell which packet arrived. The
// size must be at least 4, because those four bytes are written without a check.
MediaPacket numbered(std::uint8_t type, std::uint32_t n, std::size_t size) {
    Bytes payload(size, 0x5A);
    payload[0] = static_cast<std::uint8_t>(n >> 24);
    payload[1] = static_cast<std::uint8_t>(n >> 16);
    payload[2] = static_cast<std::uint8_t>(n >> 8);
    payload[3] = static_cast<std::uint8_t>(n);
    return make_media_packet(type, n, payload);
}

std::uint32_t number_of(const Bytes& payload) {
    return (std::uint32_t{payload[0]} << 24) | (std::uint32_t{payload[1]} << 16) |
           (std::uint32_t{payload[2]} << 8) | payload[3];
}

TEST(StreamServer, SlowClientLosesWholeGroupsNeverAHoleInside) {
    ListenResult listener = listen_tcp("127.0.0.1", 0);
    ASSERT_TRUE(listener.ok) << listener.message;
    const int port = listener.port;
    SimLog log("slow-test", true);
    StreamServerSettings settings;
    settings.handshake = {STREAM_MAGIC, 1, 64, 64, 30};
    StreamServer server(settings, std::move(listener.fd), log);
    server.start();

    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The buffer is made small before connecting, as the TCP window is negotiated from it; the
    // server's sends then back up soon.
    const int small = 4096;
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    Bytes hs;
    // Waiting for the handshake makes sure the server has taken the client before its state is
    // asked for.
    ASSERT_TRUE(recv_exact(client.get(), HANDSHAKE_SIZE, hs, Clock::now() + 5s));
    EXPECT_TRUE(server.wants_video());
    EXPECT_TRUE(server.needs_idr()) << "a new client waits for its start";

    // P before any parameter sets is not for this client yet
    server.publish(numbered(TYPE_P, 999999, 64));
    EXPECT_TRUE(server.needs_idr());
    server.publish(numbered(TYPE_CONFIG, 0, 16));
    EXPECT_FALSE(server.needs_idr()) << "one IDR is enough";
    server.publish(numbered(TYPE_IDR, 0, 16));
    // far more than the socket buffers and the queue hold, while the client reads nothing
    constexpr std::uint32_t COUNT = 3000;
    // This is 3000 times 16 KiB, about 47 MiB.
    for (std::uint32_t i = 0; i < COUNT; ++i) server.publish(numbered(TYPE_P, i, 16 * 1024));
    EXPECT_GT(server.stats().packets_dropped, 0u);
    EXPECT_TRUE(server.needs_idr()) << "the drop asks for a new start";
    server.publish(numbered(TYPE_P, 777777, 64));  // still dropped: no parameter sets yet
    server.publish(numbered(TYPE_CONFIG, 1, 16));
    EXPECT_FALSE(server.needs_idr());
    server.publish(numbered(TYPE_IDR, 1, 16));
    server.publish(numbered(TYPE_P, COUNT, 64));

    // What arrives of the first group is an unbroken prefix of CONFIG 0,
    // IDR 0, P 0, P 1, ... (how long depends on when the sender got its
    // turns before the queue filled); then CONFIG 1, IDR 1, P COUNT.
    const auto deadline = Clock::now() + 20s;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> seen;
    // The last packet published carries the number COUNT, which the flood (0 to 2999) never uses,
    // so it marks the end without doubt.
    while (seen.empty() || seen.back() != std::make_pair(TYPE_P, COUNT)) {
        Bytes h, payload;
        ASSERT_TRUE(recv_exact(client.get(), PACKET_HEADER_SIZE, h, deadline)) << seen.size();
        const PacketHeader header = *decode_packet_header(h);
        // Checked before the payload is read: if the stream were cut inside a packet, payload
        // bytes would be taken for a header and would most likely give a huge size.
        ASSERT_LE(header.size, 16u * 1024) << "framing lost";
        ASSERT_TRUE(recv_exact(client.get(), header.size, payload, deadline));
        seen.emplace_back(header.type, number_of(payload));
    }
    ASSERT_GE(seen.size(), 3u);
    // The last three packets are the new group, so tail is the number that arrived from the first
    // one.
    const std::size_t tail = seen.size() - 3;
    for (std::size_t i = 0; i < tail; ++i) {
        const auto expected = i == 0   ? std::make_pair(TYPE_CONFIG, 0u)
                              : i == 1 ? std::make_pair(TYPE_IDR, 0u)
                                       : std::make_pair(TYPE_P, std::uint32_t(i - 2));
        // A hole shifts all that follows: with P 4 missing, index 6 would hold P 5 and fail. The
        // packets 999999 and 777777 would be caught here too if they were sent.
        ASSERT_EQ(seen[i], expected) << i;
    }
    // The whole first group is COUNT P packets plus its CONFIG and IDR, 3002 in all.
    EXPECT_LT(tail, COUNT + 2u) << "some were dropped";
    EXPECT_EQ(seen[tail], std::make_pair(TYPE_CONFIG, 1u));
    EXPECT_EQ(seen[tail + 1], std::make_pair(TYPE_IDR, 1u));

    server.stop();
    EXPECT_FALSE(server.wants_video());
    // The handshake is not counted as a packet, so the total equals what the client read.
    EXPECT_EQ(server.stats().packets_sent, seen.size());
}

}  // namespace
}  // namespace qv::sim
