#pragma once
// Thin POSIX socket helpers for the simulator's servers: listening and UDP
// set-up with result records, and whole-buffer sends; the platform's
// UniqueFd owns every descriptor. Any thread may call them; a descriptor
// is used by the thread that owns it, and other threads only shut it down
// to wake it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace qv::sim {

struct ListenResult {
    bool ok = false;
    std::string message;
    UniqueFd fd;
    int port = 0;  // the bound port (useful when 0 was asked for)
};

// A TCP listener on host:port (port 0 lets the system choose), with
// address reuse so a restarted simulator can take its port at once.
ListenResult listen_tcp(const std::string& host, int port, int backlog = 16);

struct UdpResult {
    bool ok = false;
    std::string message;
    UniqueFd fd;
};
// A UDP socket bound to host (any port) so datagrams carry that sender address.
UdpResult udp_socket_bound_to(const std::string& host);

// Writes every byte, repeating short writes; false once the peer is gone
// or the socket was shut down. Never raises SIGPIPE.
bool send_all(int fd, const void* data, std::size_t size);
inline bool send_all(int fd, std::string_view text) { return send_all(fd, text.data(), text.size()); }

// True when the peer has closed (or reset) the connection; does not block
// and consumes nothing.
bool peer_closed(int fd);

void set_no_delay(int fd);
// Wakes any thread blocked on fd (accept, recv, send); the fd stays open.
void shutdown_both(int fd);

std::string errno_text(int err);

struct AcceptResult {
    UniqueFd fd;       // valid when a client was accepted
    std::string peer;  // "address:port" of that client
    int err = 0;       // errno of a failure that is worth reporting
};
// Waits for the next client of `listener`, passing over interrupted and
// aborted handshakes. On failure (a shut-down listener included) fd is
// invalid and err holds errno. Called on the server's accept thread.
AcceptResult accept_tcp(int listener);

}  // namespace qv::sim
