#pragma once
// A listening TCP socket for servers and for tests that play a peer. A
// server restarted on the same port binds again at once while old
// connections linger, and no other program can take the port meanwhile.
//
// Threads: one thread accepts; shutdown() may be called from any thread and
// makes a waiting accept() return at once with a failure.
#include <chrono>
#include <string>

#include "net/NetResult.h"
#include "net/TcpConnection.h"
#include "platform/Socket.h"

namespace qv {

struct TcpListenResult;
struct TcpAcceptResult;

class TcpListener {
public:
    using Millis = std::chrono::milliseconds;

    TcpListener() = default;
    TcpListener(TcpListener&&) noexcept = default;
    TcpListener& operator=(TcpListener&&) noexcept = default;

    // `address` is a numeric IPv4 or IPv6 address; port 0 picks a free port.
    static TcpListenResult listen(const std::string& address, int port, int backlog = 16);

    bool is_open() const { return _socket.valid(); }
    int port() const { return _port; }

    // Waits up to `timeout` (non-positive: no limit) for one connection.
    TcpAcceptResult accept(Millis timeout);

    void shutdown() noexcept;

private:
    Socket _socket;
    int _port = 0;
};

struct TcpListenResult {
    bool ok = false;
    std::string message;
    TcpListener listener;
};

struct TcpAcceptResult {
    bool ok = false;
    std::string message;
    TcpConnection connection;
};

}  // namespace qv
