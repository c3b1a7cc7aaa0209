/*
 * Replaces a file of mode 0600 through write_file_atomically() and checks both its new content and
 * its mode.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/AtomicFile.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A file the user made private stays private when it is replaced.
TEST(AtomicFileMode, TheNewFileKeepsTheOldOnesPermissions) {
    // mkdtemp() writes the chosen name over the X's, so it needs a mutable string.
    std::string pattern = (fs::temp_directory_path() / "qv-atomic-mode-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const fs::path file = dir / "private";
    std::ofstream(file) << "old";
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    ASSERT_TRUE(write_file_atomically(file, "new").ok);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits: 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "new");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qv
