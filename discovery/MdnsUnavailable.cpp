// The mDNS binding of a build without an mDNS component: discovery runs on
// beacons and probes.
#include "discovery/MdnsEngine.h"

namespace qv {

MdnsOpenResult open_mdns_engine() {
    MdnsOpenResult r;
    r.missing = true;
    r.message = "no mDNS component in this build";
    return r;
}

}  // namespace qv
