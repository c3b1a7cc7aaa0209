/*
 * Repeats one UDP datagram to a fixed IPv4 address from a background thread until told to stop.
 * Each round sends, counts or reports the result, then waits on the stop event, so the interval
 * runs between sends.
 */
#include "tools/phone_sim/BeaconSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qv::sim {

BeaconSender::BeaconSender(UniqueFd socket, std::string target_host, int target_port, std::string datagram,
                           double interval_s, SimLog& log)
    : _fd(std::move(socket)),
      _host(std::move(target_host)),
      _port(target_port),
      _datagram(std::move(datagram)),
      _interval_s(interval_s),
      _log(log) {}

BeaconSender::~BeaconSender() { stop(); }

void BeaconSender::start() {
    _thread = std::thread([this] { _loop(); });
}

// Setting the event first cuts the wait between beacons short, so the join need not sit out the
// interval. A second call finds no thread to join.
void BeaconSender::stop() {
    _stop.set();
    if (_thread.joinable()) _thread.join();
}

void BeaconSender::_loop() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(_port));
    inet_pton(AF_INET, _host.c_str(), &to.sin_addr);
    bool reported = false;
    const auto interval = std::chrono::duration<double>(_interval_s);
    while (!_stop.is_set()) {
        const ssize_t n = ::sendto(_fd.get(), _datagram.data(), _datagram.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n < 0) {
            // Reported once; a listener that is not there yet is no reason to stop.
            if (!reported)
                _log.info("beacon to " + _host + ":" + std::to_string(_port) +
                          " failed: " + errno_text(errno));
            reported = true;
        } else {
            // Counts datagrams the system accepted, not arrivals; clearing `reported` lets a later
            // outage be logged once again.
            ++_sent;
            reported = false;
        }
        _stop.wait_for(interval);
    }
}

}  // namespace qv::sim
