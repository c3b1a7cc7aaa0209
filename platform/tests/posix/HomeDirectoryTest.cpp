/*
 * Checks home_directory() with HOME set, unset and empty, each time through a HomeVariable that
 * restores the old value when its scope ends.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/HomeDirectory.h"

namespace qv {
namespace {

// Sets or unsets HOME for one test and puts the old value back.
class HomeVariable {
public:
    explicit HomeVariable(const char* value) {
        // Copied, since setenv() and unsetenv() may invalidate the pointer getenv() gave.
        if (const char* old = std::getenv("HOME")) _old = old;
        if (value != nullptr) {
            ::setenv("HOME", value, 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    ~HomeVariable() {
        if (_old) {
            ::setenv("HOME", _old->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

private:
    std::optional<std::string> _old;
};

TEST(HomeDirectory, IsHomeWhenSetElseThePasswordEntry) {
    {
        HomeVariable home("/some/where/else");
        EXPECT_EQ(home_directory(), "/some/where/else");
    }
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Null unsets HOME and "" sets it empty; both must fall back to the password entry.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        HomeVariable home(value);
        EXPECT_EQ(home_directory(), entry->pw_dir);
    }
}

}  // namespace
}  // namespace qv
