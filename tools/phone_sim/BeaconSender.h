#pragma once
// Sends the discovery beacon datagram at a fixed interval from its own
// thread, the first one at once. The socket is bound to the simulator's
// own address, so each simulator's beacons carry a sender address of its
// own. Threads: `start` and `stop` by the owner; `sent` by any thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "common/StopEvent.h"
#include "tools/phone_sim/SimLog.h"
#include "tools/phone_sim/Socket.h"

namespace qv::sim {

class BeaconSender {
public:
    BeaconSender(UniqueFd socket, std::string target_host, int target_port, std::string datagram,
                 double interval_s, SimLog& log);
    ~BeaconSender();
    BeaconSender(const BeaconSender&) = delete;
    BeaconSender& operator=(const BeaconSender&) = delete;

    void start();
    void stop();
    std::uint64_t sent() const { return _sent.load(); }

private:
    void _loop();

    UniqueFd _fd;
    std::string _host;
    int _port;
    std::string _datagram;
    double _interval_s;
    SimLog& _log;
    StopEvent _stop;
    std::thread _thread;
    std::atomic<std::uint64_t> _sent{0};
};

}  // namespace qv::sim
