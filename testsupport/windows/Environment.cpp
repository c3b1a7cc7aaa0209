#include "testsupport/Environment.h"

#include <stdlib.h>

namespace qv::test {

// _putenv_s changes the C runtime's copy and the process's own block, so
// both getenv() and GetEnvironmentVariableW() see it; an empty value
// removes the variable.
void set_environment_variable(const char* name, const std::optional<std::string>& value) {
    ::_putenv_s(name, value ? value->c_str() : "");
}

const char* home_variable() { return "USERPROFILE"; }

}  // namespace qv::test
