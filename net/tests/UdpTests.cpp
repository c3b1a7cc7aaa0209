// The UDP socket against real loopback sockets.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "net/UdpSocket.h"
#include "platform/SystemInfo.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

UdpSocket bound(const std::string& address = "127.0.0.1", int port = 0, UdpBindOptions o = {}) {
    auto b = UdpSocket::bind(address, port, o);
    EXPECT_TRUE(b.ok) << b.message;
    return std::move(b.socket);
}

TEST(UdpSocket, ReceivesWholeDatagramsWithTheSenderAndDropsOversizedOnes) {
    UdpSocket rx = bound();
    ASSERT_GT(rx.port(), 0);
    // Wine binds a datagram socket given one address of an interface to
    // the whole interface, so there it leaves from 127.0.0.1.
    const std::string tx_host = running_on_windows() ? "127.0.0.1" : "127.0.0.5";
    UdpSocket tx = bound(tx_host);
    std::array<std::uint8_t, 16> buf{};

    // A datagram that fits, one of no bytes at all, one a byte too long:
    // each is reported on its own, in order, and the long one never in part.
    ASSERT_TRUE(tx.send_to("127.0.0.1", rx.port(), bytes_of("hello")).ok);
    ASSERT_TRUE(tx.send_to("127.0.0.1", rx.port(), bytes_of("")).ok);
    ASSERT_TRUE(tx.send_to("127.0.0.1", rx.port(), bytes_of(std::string(17, 'x'))).ok);
    ASSERT_TRUE(tx.send_to("127.0.0.1", rx.port(), bytes_of(std::string(16, 'y'))).ok);

    auto r = rx.recv_from(buf, 2s);
    ASSERT_EQ(r.status, UdpRecvStatus::data) << r.message;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + r.size), "hello");
    EXPECT_EQ(r.from_host, tx_host);
    EXPECT_EQ(r.from_port, tx.port());
    r = rx.recv_from(buf, 2s);
    EXPECT_EQ(r.status, UdpRecvStatus::data);
    EXPECT_EQ(r.size, 0u);
    r = rx.recv_from(buf, 2s);
    EXPECT_EQ(r.status, UdpRecvStatus::truncated);
    EXPECT_EQ(r.from_host, tx_host);
    r = rx.recv_from(buf, 2s);
    EXPECT_EQ(r.status, UdpRecvStatus::data);
    EXPECT_EQ(r.size, 16u);

    r = rx.recv_from(buf, 50ms);
    EXPECT_EQ(r.status, UdpRecvStatus::timed_out);
}

TEST(UdpSocket, ShutdownWakesAWaitingReceive) {
    auto rx = std::make_shared<UdpSocket>(bound());
    std::array<std::uint8_t, 16> buf{};
    UdpRecvResult r;
    std::thread t([&] { r = rx->recv_from(buf, 0ms); });  // no limit: only the shutdown ends it
    rx->shutdown();
    t.join();
    EXPECT_EQ(r.status, UdpRecvStatus::closed);
    EXPECT_EQ(rx->recv_from(buf, 1s).status, UdpRecvStatus::closed);
}

TEST(UdpSocket, APortHeldWithoutReuseRefusesAnyOtherBind) {
    UdpSocket first = bound("127.0.0.1", 0);
    for (bool reuse : {false, true}) {
        auto second = UdpSocket::bind("127.0.0.1", first.port(), {reuse, true});
        EXPECT_FALSE(second.ok) << reuse;
        EXPECT_EQ(second.message, "Address already in use");
    }
}

TEST(UdpSocket, TwoSocketsAskingForReuseShareAPort) {
    UdpSocket a = bound("0.0.0.0", 0, {true, true});
    auto b = UdpSocket::bind("0.0.0.0", a.port(), {true, true});
    ASSERT_TRUE(b.ok) << b.message;
    EXPECT_EQ(b.socket.port(), a.port());
}

TEST(UdpSocket, BadAddressesAndPortsFailWithoutASocket) {
    EXPECT_FALSE(UdpSocket::bind("localhost", 0).ok);
    EXPECT_FALSE(UdpSocket::bind("127.0.0.1", 70000).ok);
    UdpSocket tx = bound();
    EXPECT_FALSE(tx.send_to("127.0.0.1", 0, bytes_of("x")).ok);
    EXPECT_FALSE(tx.send_to("::1", 9, bytes_of("x")).ok);
}

TEST(UdpSocket, LocalAddressTowardALoopbackPeerIsLoopback) {
    EXPECT_EQ(UdpSocket::local_address_toward("127.0.0.9", 80), "127.0.0.1");
    EXPECT_FALSE(UdpSocket::local_address_toward("not an address", 80));
}

}  // namespace
}  // namespace qv
