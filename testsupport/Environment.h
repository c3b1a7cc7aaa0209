#pragma once
// The process's environment as tests change it. Used on the test's own
// thread, while no other thread reads the environment.
#include <optional>
#include <string>

namespace qv::test {

// Sets `name` to `value`, or removes it when there is none.
void set_environment_variable(const char* name, const std::optional<std::string>& value);

// The variable the platform takes the user's home directory from first
// (HOME on POSIX, USERPROFILE on Windows).
const char* home_variable();

}  // namespace qv::test
