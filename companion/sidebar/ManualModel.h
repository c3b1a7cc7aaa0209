#pragma once
// The manual connection section: the host and port the operator types.
// No toolkit; UI thread only.
#include <string>

#include "companion/Observable.h"

namespace qv {

struct ManualModel {
    ManualModel(std::string host, int port) : host_var(std::move(host)), port_var(std::to_string(port)) {}
    Observable<std::string> host_var;
    Observable<std::string> port_var;
};

}  // namespace qv
