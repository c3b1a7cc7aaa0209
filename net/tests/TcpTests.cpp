// The socket layer against real loopback sockets.
#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "net/TcpConnection.h"
#include "net/TcpListener.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The span only points into the string. A temporary passed in the same call expression lives until
// that call has returned.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Pair {
    TcpListener listener;
    TcpConnection client;
    TcpConnection server;
};

// One thread can play both ends because the kernel completes the handshake into the listener's
// queue, so connect() returns before accept() is called. The checks are EXPECT, since ASSERT needs
// a function that returns void.
Pair connected_pair() {
    auto l = TcpListener::listen("127.0.0.1", 0);
    EXPECT_TRUE(l.ok) << l.message;
    auto c = TcpConnection::connect("127.0.0.1", l.listener.port(), 2s);
    EXPECT_TRUE(c.ok) << c.message;
    auto a = l.listener.accept(2s);
    EXPECT_TRUE(a.ok) << a.message;
    return {std::move(l.listener), std::move(c.connection), std::move(a.connection)};
}

TEST(TcpConnection, CarriesBytesBothWaysAndSeesThePeerClose) {
    auto p = connected_pair();
    p.client.set_read_timeout(2s);
    p.server.set_read_timeout(2s);
    ASSERT_TRUE(p.client.send_all(bytes_of("hello")).ok);
    std::vector<std::uint8_t> buf(16);
    auto r = p.server.recv_some(buf);
    ASSERT_EQ(r.status, RecvStatus::data);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + r.size), "hello");

    ASSERT_TRUE(p.server.send_all(bytes_of("back")).ok);
    r = p.client.recv_some(buf);
    ASSERT_EQ(r.status, RecvStatus::data);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + r.size), "back");

    // Assigning an empty connection gives up the server's socket, so the client's next read meets
    // the end of the stream.
    p.server = TcpConnection{};
    EXPECT_EQ(p.client.recv_some(buf).status, RecvStatus::closed);
}

TEST(TcpConnection, ReadTimeOutAndStopEndAWait) {
    auto p = connected_pair();
    std::vector<std::uint8_t> buf(4);
    p.client.set_read_timeout(100ms);
    auto r = p.client.recv_some(buf);
    EXPECT_EQ(r.status, RecvStatus::timed_out);
    EXPECT_EQ(r.message, "timed out");

    // Zero lifts the limit, so the read below cannot end by time-out and the result must come from
    // the stop event.
    p.client.set_read_timeout(0ms);
    StopEvent stop;
    // The event may be set before the read starts waiting or while it waits; either order has to
    // end as stopped.
    std::thread setter([&] { stop.set(); });
    r = p.client.recv_some(buf, &stop);
    setter.join();
    EXPECT_EQ(r.status, RecvStatus::stopped);
}

TEST(TcpConnection, ShutdownFromAnotherThreadWakesABlockedRead) {
    auto p = connected_pair();
    p.client.set_read_timeout(0ms);  // no limit: only the shutdown can end it
    // Carries the status out of the reader thread, and its future lets the test check with a time
    // limit whether the read has returned.
    std::promise<RecvStatus> done;
    std::thread reader([&] {
        std::vector<std::uint8_t> buf(4);
        done.set_value(p.client.recv_some(buf).status);
    });
    auto fut = done.get_future();
    EXPECT_EQ(fut.wait_for(50ms), std::future_status::timeout);  // really blocked
    p.client.shutdown();
    ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(fut.get(), RecvStatus::closed);
    // The thread uses p and done by reference, so it has to end before they go out of scope.
    reader.join();
}

TEST(TcpConnection, LargeWritesArriveWholeAndAStuckPeerTimesTheWriterOut) {
    auto p = connected_pair();
    std::vector<std::uint8_t> big(8'000'000);
    // The value wraps after 255, so byte i holds i modulo 256 (byte 256 is 0 again). A lost or
    // misplaced piece then shows up in the comparison unless it shifts the data by a multiple of
    // 256.
    std::iota(big.begin(), big.end(), std::uint8_t{0});
    std::vector<std::uint8_t> got;
    // Reads while the main thread writes: the block is meant to exceed what the socket buffers
    // hold, so send_all needs somebody draining the other end.
    std::thread reader([&] {
        p.server.set_read_timeout(5s);
        std::vector<std::uint8_t> buf(1 << 16);
        // One read returns at most 65,536 bytes, so 8,000,000 bytes take at least 123 rounds. A
        // failed read ends the loop early and the comparison below reports the shortfall.
        while (got.size() < big.size()) {
            auto r = p.server.recv_some(buf);
            if (!r.ok()) break;
            got.insert(got.end(), buf.begin(), buf.begin() + r.size);
        }
    });
    p.client.set_write_timeout(5s);
    ASSERT_TRUE(p.client.send_all(big).ok);
    // got is filled by the reader without a lock, so it may be looked at only after the join.
    reader.join();
    EXPECT_EQ(got, big);

    // Nobody reads any more: the socket buffers fill and the write gives up.
    p.client.set_write_timeout(200ms);
    NetResult r;
    // Relies on a new NetResult being ok, or the loop would not start. It ends at the first failed
    // write; 64 rounds, 512,000,000 bytes in all, only bound it.
    for (int i = 0; i < 64 && r.ok; ++i) r = p.client.send_all(big);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "timed out");
}

TEST(TcpConnection, ConnectFailuresCarryThePlatformText) {
    int free_port;
    {
        auto l = TcpListener::listen("127.0.0.1", 0);
        ASSERT_TRUE(l.ok);
        // The listener closes at the end of this block, which leaves a port number that was just
        // valid but has nobody listening on it.
        free_port = l.listener.port();
    }
    auto refused = TcpConnection::connect("127.0.0.1", free_port, 2s);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Connection refused");
    EXPECT_FALSE(refused.connection.is_open());

    // 70000 lies above the highest port, 65535, and the message must name the number given.
    auto range = TcpConnection::connect("127.0.0.1", 70000, 2s);
    EXPECT_FALSE(range.ok);
    EXPECT_EQ(range.message, "port out of range: 70000");
}

TEST(TcpConnection, ConnectToAFullBacklogTimesOutOrStops) {
    // A listener that never accepts, with the smallest backlog: once its
    // queue is full the kernel drops further handshakes, so connects hang.
    auto l = TcpListener::listen("127.0.0.1", 0, 0);
    ASSERT_TRUE(l.ok);
    // Keeps the successful connections open while the queue fills up.
    std::vector<TcpConnection> fillers;
    TcpConnectResult r;
    // How many connects succeed with a backlog of 0 depends on the system, so up to 8 are tried
    // and the first failure ends the loop.
    for (int i = 0; i < 8; ++i) {
        r = TcpConnection::connect("127.0.0.1", l.listener.port(), 300ms);
        if (!r.ok) break;
        fillers.push_back(std::move(r.connection));
    }
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.message, "timed out");

    StopEvent stop;
    // Set before the connect begins. With a limit of 30s, the text "stopped" shows that the event
    // ended the attempt and not the time-out.
    stop.set();
    r = TcpConnection::connect("127.0.0.1", l.listener.port(), 30s, &stop);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "stopped");
}

TEST(TcpListener, AcceptTimesOutAndShutdownWakesIt) {
    auto l = TcpListener::listen("127.0.0.1", 0);
    ASSERT_TRUE(l.ok);
    // Port 0 was asked for, so a positive number shows that the listener reports the port the
    // system picked.
    EXPECT_GT(l.listener.port(), 0);
    auto a = l.listener.accept(50ms);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.message, "timed out");

    std::promise<bool> done;
    // Accepts without a limit, so only the shutdown below can end it.
    std::thread acceptor([&] { done.set_value(l.listener.accept(0ms).ok); });
    auto fut = done.get_future();
    // Still pending after 50ms, which shows that the accept has not returned by itself before the
    // shutdown.
    EXPECT_EQ(fut.wait_for(50ms), std::future_status::timeout);
    l.listener.shutdown();
    ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(fut.get());
    acceptor.join();

    // The address must be numeric; a name is refused.
    EXPECT_FALSE(TcpListener::listen("not-an-address", 0).ok);
}

}  // namespace
}  // namespace qv
