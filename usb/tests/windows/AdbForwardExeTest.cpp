// adb forwarding on Windows against a fake adb.exe built with the tests
// (FakeAdb.cpp), copied into a directory of its own and run as a real
// child process: found on the search path, its output read, its exit
// status and its time-out.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/SystemInfo.h"
#include "testsupport/TempDir.h"
#include "usb/AdbForward.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The fake reads its orders from the directory its executable lies in, so each instance gets its
// own copy and tests cannot disturb each other.
struct FakeAdbExe {
    test::TempDir dir{"qv-adb"};

    // copy_file throws when it fails, so a missing fake ends the test here and not as a puzzling
    // forwarding result.
    explicit FakeAdbExe(const std::string& devices) {
        fs::copy_file(QV_FAKE_ADB_EXE, path());
        put("devices.txt", devices);
    }
    fs::path path() const { return dir.path() / "adb.exe"; }
    // Binary, because text mode on Windows would turn the "\r\n" in the content into "\r\r\n".
    void put(const std::string& name, const std::string& content) const {
        std::ofstream(dir.path() / name, std::ios::binary) << content;
    }
    // With no variables set, the copy on the search path is the first adb found.
    AdbEnvironment env() const {
        AdbEnvironment e;
        e.windows = true;
        e.search_path = {dir.path()};
        e.variable = [](const char*) { return std::nullopt; };
        e.is_program = [](const fs::path& p) { return is_program_file(p); };
        return e;
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(dir.path() / "calls.log");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

// The hanging test waits out the devices time-out, which is far below the 60 s the fake sleeps.
AdbRunner short_runner() {
    AdbRunner r;
    r.start_server_timeout = 5s;
    r.devices_timeout = 1500ms;
    r.forward_timeout = 5s;
    return r;
}

const std::string READY = "List of devices attached\r\nR58M\tdevice\r\n\r\n";

TEST(AdbForwardExe, EveryOutcomeIsOneResult) {
    struct Row {
        const char* name;
        std::string devices;
        // Name and content of the files put beside the fake. A port without files exits 0 and
        // prints nothing.
        std::vector<std::pair<std::string, std::string>> files;
        bool ok;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"ready", READY, {}, true, "USB ADB OK · 1 device(s) · ports 8787/8788"},
        {"only the header",
         "List of devices attached\r\n\r\n",
         {},
         false,
         "ADB ready · no phone — plug in USB and enable USB Debugging"},
        {"unauthorized",
         "List of devices attached\r\nR58M\tunauthorized\r\n",
         {},
         false,
         "Phone unauthorized — accept the USB Debugging prompt on the phone"},
        {"first forward fails silently",
         READY,
         {{"forward-8787.exit", "1"}},
         false,
         "ADB forward :8787 failed — exit 1"},
        {"second forward fails with a reason",
         READY,
         {{"forward-8788.exit", "1"}, {"forward-8788.err", "  error: cannot bind listener  \r\n"}},
         false,
         "ADB forward :8788 failed — error: cannot bind listener"},
        {"a reason on standard output only",
         READY,
         {{"forward-8787.exit", "2"}, {"forward-8787.out", "busy\r\n"}},
         false,
         "ADB forward :8787 failed — busy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeAdbExe adb(row.devices);
        // Has to come before the forwarding, as the fake reads these files when it runs.
        for (const auto& [name, content] : row.files) adb.put(name, content);
        const AdbForwardResult r = ensure_adb_forward(8787, adb.env(), short_runner());
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.message, row.message);
        EXPECT_EQ(r.adb_path, adb.path().string());
    }
}

TEST(AdbForwardExe, TheInvocationsAreExactlyThese) {
    FakeAdbExe adb(READY);
    const AdbForwardResult r = ensure_adb_forward(5000, adb.env(), short_runner());
    ASSERT_TRUE(r.ok) << r.message;
    // No files exist for ports 5000 and 5001, so both forwards succeed and the full sequence is
    // logged.
    EXPECT_EQ(adb.calls(), (std::vector<std::string>{"start-server", "devices", "forward tcp:5000 tcp:5000",
                                                     "forward tcp:5001 tcp:5001"}));
}

TEST(AdbForwardExe, AHangingAdbIsKilledAtItsTimeOut) {
    FakeAdbExe adb(READY);
    // Only the existence of this file counts, so it may be empty.
    adb.put("hang", "");
    const AdbForwardResult r = ensure_adb_forward(8787, adb.env(), short_runner());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "ADB timed out — is the phone unlocking?");
    // The fake logs its arguments before it sleeps, so the killed run is listed. No forward
    // follows it: a time-out ends the whole sequence.
    EXPECT_EQ(adb.calls(), (std::vector<std::string>{"start-server", "devices"}));
    // Nothing is left running: Windows keeps the file of a running program
    // from being removed.
    std::error_code ec;
    // 10 s is well short of the fake's sleep, so the file cannot become removable merely because
    // the program ended by itself.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::remove(adb.path(), ec) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);  // the kill is carried out after TerminateProcess returns
    }
    // remove also returns false when the file is already gone, so the verdict rests on whether it
    // exists; ec holds the last error.
    EXPECT_FALSE(fs::exists(adb.path())) << ec.message();
}

}  // namespace
}  // namespace qv
