/*
 * Checks that program_directory() is an absolute path to the directory holding this test program,
 * found there by its file name.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ProgramDirectory.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(ProgramDirectory, HoldsTheRunningExecutable) {
    const fs::path dir = program_directory();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(dir.is_absolute());
    EXPECT_TRUE(fs::exists(dir / QV_PLATFORM_TESTS_FILE_NAME));
}

}  // namespace
}  // namespace qv
