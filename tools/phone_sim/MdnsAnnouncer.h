#pragma once
// Announces the simulated phone over mDNS (--mdns), as a phone in serve
// mode does: an instance named after the phone of the service type
// "_quillmarshwebcam._tcp" on its stream port, with TXT "name" and
// "ctrl". Withdrawn when the object goes. Linux: through the avahi-daemon
// (Avahi's client library); a build without it cannot announce.
//
// Threads: made and destroyed by the simulator's main thread; Avahi's own
// poll thread does the rest.
#include <memory>
#include <string>

namespace qv::sim {

class MdnsAnnouncer {
public:
    virtual ~MdnsAnnouncer() = default;
    // Nothing, with the reason in `error`, when it cannot announce.
    static std::unique_ptr<MdnsAnnouncer> start(const std::string& name, int port, int ctrl,
                                                std::string& error);
};

}  // namespace qv::sim
