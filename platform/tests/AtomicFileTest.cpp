/*
 * Checks write_file_atomically() and rename_file_replacing() against real files. Each test gets a
 * fresh directory from SetUp(), calls the function under test, then compares file contents through
 * read() and, for writes, the whole directory listing through names(). Failures must come back as
 * a FileResult with a message and leave what was there untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A private directory under the system's temporary one, removed at the end.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random numbers keep runs at the same time apart; create_directory() returns false
        // for a directory that already exists, which stops the test.
        dir = fs::temp_directory_path() / ("qv-atomic-" + std::to_string(rd()) + std::to_string(rd()));
        ASSERT_TRUE(fs::create_directory(dir));
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Names in the directory, to show that no temporary file stays behind.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir;
};

TEST_F(AtomicFileTest, WritesANewFileAndReplacesAnOldOneWhole) {
    const fs::path file = dir / "a.json";
    // The length is passed because the first byte is zero, where a plain C string would end.
    const std::string binary("\x00\x01{\"x\": 1}\xff", 12);
    ASSERT_TRUE(write_file_atomically(file, binary).ok);
    EXPECT_EQ(read(file), binary);

    // Shorter than the first content, so bytes left over from it would show.
    const std::string shorter = "{}";
    const FileResult second = write_file_atomically(file, shorter);
    ASSERT_TRUE(second.ok) << second.message;
    EXPECT_EQ(read(file), shorter);
    EXPECT_EQ(names(), std::vector<std::string>{"a.json"});
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    // A directory in the file's place cannot be replaced by a file.
    const fs::path blocked = dir / "taken";
    ASSERT_TRUE(fs::create_directory(blocked));
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the write is tried.
    std::ofstream(blocked / "inside") << "kept";

    const FileResult result = write_file_atomically(blocked, "new");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("taken"), std::string::npos) << result.message;
    EXPECT_EQ(read(blocked / "inside"), "kept");
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});

    // A missing directory: nothing is made.
    const FileResult missing = write_file_atomically(dir / "no-such-dir" / "a.json", "x");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.message.empty());
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});
}

TEST_F(AtomicFileTest, RenameReplacesAnExistingFile) {
    std::ofstream(dir / "from") << "new";
    std::ofstream(dir / "to") << "old";
    ASSERT_TRUE(rename_file_replacing(dir / "from", dir / "to").ok);
    EXPECT_EQ(read(dir / "to"), "new");
    EXPECT_FALSE(fs::exists(dir / "from"));

    // The first rename took `from` away, so the same call now has no source and must leave `to`
    // alone.
    const FileResult missing = rename_file_replacing(dir / "from", dir / "to");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.message.empty());
    EXPECT_EQ(read(dir / "to"), "new");
}

}  // namespace
}  // namespace qv
