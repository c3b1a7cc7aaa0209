// The environment the audio library reads is in place before main runs:
// the device list loads the library on a thread of its own while other
// threads read the environment, so nothing may be written to it then.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qv {
namespace {

#ifndef _WIN32
// This program's main is the test framework's own, which knows nothing of
// the audio library, its test runner sets no such variable, and no case
// here loads the library.
TEST(LibraryEnvironment, JackIsToldNotToStartAServerBeforeMain) {
    const char* value = std::getenv("JACK_NO_START_SERVER");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), "1");
}
#endif

}  // namespace
}  // namespace qv
