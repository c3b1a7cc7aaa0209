// What the libraries learn of the running system, read on this POSIX one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/SystemInfo.h"
#include "testsupport/TempDir.h"

namespace qv {
namespace {

TEST(SystemInfo, SearchPathAndProgramFiles) {
    EXPECT_FALSE(running_on_windows());

    const char* saved = std::getenv("PATH");
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    const std::string old = saved ? saved : "";
    ::setenv("PATH", "/usr/local/bin::/usr/bin:", 1);
    // The value splits at its colons into four pieces, the second and the last of them empty, so
    // two directories remain, in their order.
    EXPECT_EQ(executable_search_path(),
              (std::vector<std::filesystem::path>{"/usr/local/bin", "/usr/bin"}));  // empty entries left out
    ::setenv("PATH", old.c_str(), 1);

    EXPECT_EQ(environment_variable("QV_SURELY_UNSET_VARIABLE"), std::nullopt);
    ::setenv("QV_EMPTY_VARIABLE", "", 1);
    EXPECT_EQ(environment_variable("QV_EMPTY_VARIABLE"), std::string());  // set, but empty

    test::TempDir dir;
    const auto plain = dir.path() / "plain";
    const auto runnable = dir.path() / "runnable";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is checked.
    std::ofstream(plain) << "x";
    std::ofstream(runnable) << "#!/bin/sh\n";
    ::chmod(runnable.c_str(), 0755);
    EXPECT_FALSE(is_program_file(plain));
    EXPECT_TRUE(is_program_file(runnable));
    // Directories usually carry execute bits too, so a check of the mode alone would accept this
    // one.
    EXPECT_FALSE(is_program_file(dir.path()));
    EXPECT_FALSE(is_program_file(dir.path() / "missing"));
}

}  // namespace
}  // namespace qv
