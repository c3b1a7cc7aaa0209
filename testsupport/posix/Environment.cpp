/*
 * Sets or removes one environment variable through the C library; an empty string still sets it,
 * unlike nullopt.
 */
#include "testsupport/Environment.h"

#include <stdlib.h>

namespace qv::test {

void set_environment_variable(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

const char* home_variable() { return "HOME"; }

}  // namespace qv::test
