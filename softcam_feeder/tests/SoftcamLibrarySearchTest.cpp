/*
 * Checks where the camera library is looked for under a program directory, and which place wins.
 * Each row of a table builds its own temporary tree of small files and decoy directories, runs the
 * search on it and compares the answer with the expected path. A second test looks at the
 * candidate list itself, with and without a program directory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "softcam_feeder/SoftcamLibrarySearch.h"
#include "softcam_feeder/tests/FakeSoftcamHarness.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const char* const SOFTCAM_X64 = "softcam/x64/softcam.dll";
const char* const VIRTUALCAM = "virtualcam/softcam.dll";
const char* const BESIDE = "softcam.dll";
const char* const VENDOR = "vendor/softcam/x64/softcam.dll";

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    // One byte is enough, since the search has to find the file, not load it.
    std::ofstream(file) << "x";
}

TEST(SoftcamLibrarySearch, FirstExistingCandidateWins) {
    struct Case {
        std::vector<const char*> files;
        std::vector<const char*> directories;  // named like the library, but not files
        const char* found;                     // nullptr: none
    };
    // Rows two to four each drop the previous winner, so the next path must take over. In row five
    // directories sit at two earlier paths and must be passed over.
    const Case cases[] = {
        {{SOFTCAM_X64, VIRTUALCAM, BESIDE, VENDOR}, {}, SOFTCAM_X64},
        {{VIRTUALCAM, BESIDE, VENDOR}, {}, VIRTUALCAM},
        {{BESIDE, VENDOR}, {}, BESIDE},
        {{VENDOR}, {}, VENDOR},
        {{VENDOR}, {BESIDE, SOFTCAM_X64}, VENDOR},
        {{"x64/softcam.dll", "softcam/softcam.dll", "softcam.so"}, {}, nullptr},
        {{}, {}, nullptr},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        for (const char* f : c.files) touch(dir.path() / f);
        for (const char* d : c.directories) fs::create_directories(dir.path() / d);
        std::optional<fs::path> found = find_softcam_dll(dir.path());
        if (c.found == nullptr) {
            EXPECT_FALSE(found.has_value()) << *found;
        } else {
            ASSERT_TRUE(found.has_value()) << c.found;
            // Compares the files themselves, so another spelling of the same path passes.
            EXPECT_TRUE(fs::equivalent(*found, dir.path() / c.found)) << *found;
        }
    }
}

TEST(SoftcamLibrarySearch, InstallPlacesOnlyOnWindows) {
    std::vector<fs::path> candidates = softcam_dll_candidates("");
#ifdef _WIN32
    ASSERT_EQ(candidates.size(), SOFTCAM_INSTALL_PATHS.size());
    EXPECT_EQ(candidates.front(), fs::path("C:\\Program Files\\Dorvane Vorodivor\\virtualcam\\softcam.dll"));
#else
    // Elsewhere they would be names relative to the working directory.
    EXPECT_TRUE(candidates.empty());
#endif
    // A program directory adds four candidates: 0 + 4 off Windows.
    EXPECT_EQ(softcam_dll_candidates("/opt/app").size(), candidates.size() + 4);
}

}  // namespace
}  // namespace qv
