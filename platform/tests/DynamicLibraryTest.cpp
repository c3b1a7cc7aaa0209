/*
 * Opens the small test module at run time and calls into it, then asks for a symbol and a file
 * that do not exist. Failures must come back as a null address or library with a message.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/DynamicLibrary.h"

namespace qv {
namespace {

TEST(DynamicLibrary, OpensALibraryAndCallsItsFunction) {
    auto opened = DynamicLibrary::open(QV_PLATFORM_TEST_MODULE);
    ASSERT_TRUE(opened.ok()) << opened.message;
    EXPECT_TRUE(opened.message.empty());
    EXPECT_EQ(opened.library->path(), std::filesystem::path(QV_PLATFORM_TEST_MODULE));

    // The module exports the function as extern "C", so its plain name finds it.
    const DynamicLibrarySymbol symbol = opened.library->symbol("qv_platform_test_answer");
    ASSERT_TRUE(symbol.ok()) << symbol.message;
    using AnswerFn = int (*)();
    EXPECT_EQ(reinterpret_cast<AnswerFn>(symbol.address)(), 42);
}

TEST(DynamicLibrary, AMissingSymbolIsReportedInThePlatformsWords) {
    auto opened = DynamicLibrary::open(QV_PLATFORM_TEST_MODULE);
    ASSERT_TRUE(opened.ok()) << opened.message;
    const DynamicLibrarySymbol symbol = opened.library->symbol("qv_no_such_function");
    EXPECT_FALSE(symbol.ok());
    EXPECT_EQ(symbol.address, nullptr);
    EXPECT_FALSE(symbol.message.empty());
}

TEST(DynamicLibrary, AMissingFileIsReportedInThePlatformsWords) {
    // Beside the real module, so only the file is missing, not its directory.
    const auto missing =
        std::filesystem::path(QV_PLATFORM_TEST_MODULE).parent_path() / "qv-no-such-library.dll";
    auto opened = DynamicLibrary::open(missing);
    EXPECT_FALSE(opened.ok());
    EXPECT_EQ(opened.library, nullptr);
    EXPECT_FALSE(opened.message.empty());
}

}  // namespace
}  // namespace qv
