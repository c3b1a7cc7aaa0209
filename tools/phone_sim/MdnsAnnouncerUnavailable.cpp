/*
 * Stands in where Avahi is absent: every start fails with a reason.
 */
#include "tools/phone_sim/MdnsAnnouncer.h"

namespace qv::sim {

std::unique_ptr<MdnsAnnouncer> MdnsAnnouncer::start(const std::string&, int, int, std::string& error) {
    error = "built without Avahi";
    return nullptr;
}

}  // namespace qv::sim
