// adb forwarding against fake adb executables made here: shell scripts
// that print a given device list, exit with given codes, or hang past the
// time-out, run as real child processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/SystemInfo.h"
#include "testsupport/TempDir.h"
#include "usb/AdbForward.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A fake adb in a directory of its own. What each invocation does is set
// per test; every invocation's arguments are appended to calls.log.
struct FakeAdb {
    // With the defaults one ready device is listed and both forwards exit 0, so a test that
    // changes nothing gets a successful forwarding.
    std::string devices_out = "List of devices attached\nR58M\tdevice\n\n";
    std::string forward_first;   // shell lines for "forward tcp:{port} ..." (default: exit 0)
    std::string forward_second;  // for the control port
    // The "devices" run then prints no list at all and only sleeps, so it can end early only by
    // being killed.
    bool hang_on_devices = false;

    test::TempDir dir{"qv-adb"};

    // Call this after the fields are set: their values are copied into the script text, and later
    // changes to them have no effect. `port` only decides which forward branch is the first one;
    // every other port takes forward_second.
    std::filesystem::path write(int port = 8787) const {
        const auto path = dir.path() / "adb";
        std::ofstream s(path);
        // The arguments are logged before the case is entered, so a run that is killed or fails
        // still shows up in calls.log.
        s << "#!/bin/sh\n"
          << "echo \"$*\" >> '" << (dir.path() / "calls.log").string() << "'\n"
          << "case \"$1\" in\n"
          << "start-server) exit 0 ;;\n"
          << "devices)\n";
        if (hang_on_devices) {
            // exec turns the shell into sleep under the same pid, so the pid file names the
            // process that really hangs. Without exec the sleep would be a child with another pid,
            // and the check that nothing is left running would look at the wrong process.
            s << "  echo $$ > '" << (dir.path() / "pid").string() << "'\n  exec sleep 30\n";
        } else {
            s << "  cat '" << (dir.path() / "devices.txt").string() << "'\n  exit 0\n";
        }
        // Shell lines given for a forward have to end in their own exit; otherwise the script runs
        // on to the last line and exits 3.
        s << "  ;;\n"
          << "forward)\n"
          << "  if [ \"$2\" = tcp:" << port << " ]; then\n"
          << "    " << (forward_first.empty() ? "exit 0" : forward_first) << "\n"
          << "  else\n"
          << "    " << (forward_second.empty() ? "exit 0" : forward_second) << "\n"
          << "  fi ;;\n"
          << "esac\n"
          << "exit 3\n";
        // The script has to be flushed and closed before it is run: Linux refuses to execute a
        // file that is still open for writing.
        s.close();
        // The temporary stream closes at the end of the statement, so the whole list is on disk
        // before the script can print it.
        std::ofstream(dir.path() / "devices.txt", std::ios::binary) << devices_out;
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // Claims to be Windows so that forwarding is attempted at all. No variable is set and the
    // search path holds only this directory, so the fake is found before any installed adb.
    AdbEnvironment env() const {
        AdbEnvironment e;
        e.windows = true;
        e.search_path = {dir.path()};
        e.variable = [](const char*) { return std::nullopt; };
        e.is_program = [](const std::filesystem::path& p) { return is_program_file(p); };
        return e;
    }
    // When adb was never run there is no log file; the stream then fails to open and the list is
    // empty.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(dir.path() / "calls.log");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

// The run function stays the default, so children are real processes. The devices time-out is the
// shortest because the hanging test waits it out in full.
AdbRunner short_runner() {
    AdbRunner r;
    r.start_server_timeout = 3s;
    r.devices_timeout = 500ms;
    r.forward_timeout = 3s;
    return r;
}

TEST(AdbForward, EveryOutcomeIsOneResult) {
    // 3 + 100 + 1 + 8 = 112 characters. The message keeps the first 80, "SER" and 77 x's, so the
    // TAB and the state are cut off.
    const std::string long_state = "SER" + std::string(100, 'x') + "\trecovery";
    struct Row {
        const char* name;
        std::string devices;
        std::string forward_first, forward_second;
        bool ok;
        std::string message;
        // Not tied to ok: a failed forward still reports the devices that were ready.
        int device_count;
    };
    // The rows fix the precedence too: one ready device outweighs an unauthorized one beside it,
    // and a failure text comes from standard error, from standard output, or else is the exit
    // status. A device line is trimmed at its ends but keeps its inner TAB.
    const std::vector<Row> rows = {
        {"only the header", "List of devices attached\n\n", "", "", false,
         "ADB ready · no phone — plug in USB and enable USB Debugging", 0},
        {"nothing at all", "", "", "", false, "ADB ready · no phone — plug in USB and enable USB Debugging",
         0},
        {"unauthorized", "List of devices attached\nR58M\tunauthorized\n", "", "", false,
         "Phone unauthorized — accept the USB Debugging prompt on the phone", 0},
        {"offline", "List of devices attached\nR58M\toffline\n", "", "", false,
         "Phone offline in ADB — unplug/replug USB", 0},
        {"another state", "List of devices attached\n  R58M\trecovery  \n", "", "", false,
         "ADB devices not ready: R58M\trecovery", 0},
        {"another state, long", "List of devices attached\n" + long_state + "\n", "", "", false,
         "ADB devices not ready: " + long_state.substr(0, 80), 0},
        {"unauthorized beside a ready one", "List of devices attached\nA1\tunauthorized\nB2\tdevice\n", "",
         "", true, "USB ADB OK · 1 device(s) · ports 8787/8788", 1},
        {"ready, line ends of Windows", "List of devices attached\r\nR58M\tdevice\r\n\r\n", "", "", true,
         "USB ADB OK · 1 device(s) · ports 8787/8788", 1},
        {"two ready", "List of devices attached\nA\tdevice\nB device\n", "", "", true,
         "USB ADB OK · 2 device(s) · ports 8787/8788", 2},
        {"first forward fails silently", "List of devices attached\nR58M\tdevice\n", "exit 1", "", false,
         "ADB forward :8787 failed — exit 1", 1},
        {"second forward fails with a reason", "List of devices attached\nR58M\tdevice\n", "",
         "echo '  error: cannot bind listener  ' >&2; exit 1", false,
         "ADB forward :8788 failed — error: cannot bind listener", 1},
        {"a reason on standard output only", "List of devices attached\nR58M\tdevice\n", "echo busy; exit 2",
         "", false, "ADB forward :8787 failed — busy", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeAdb adb;
        adb.devices_out = row.devices;
        adb.forward_first = row.forward_first;
        adb.forward_second = row.forward_second;
        const auto path = adb.write();
        const AdbForwardResult r = ensure_adb_forward(8787, adb.env(), short_runner());
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.message, row.message);
        EXPECT_EQ(r.devices, row.device_count);
        // The path is reported for failures as well, since adb was found in each row.
        EXPECT_EQ(r.adb_path, path.string());
    }
}

TEST(AdbForward, TheInvocationsAreExactlyThese) {
    FakeAdb adb;
    adb.write(5000);
    const AdbForwardResult r = ensure_adb_forward(5000, adb.env(), short_runner());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "USB ADB OK · 1 device(s) · ports 5000/5001");
    // The log is in order of running: the server is started before devices are listed, the stream
    // port goes before the control port, and nothing is run twice.
    EXPECT_EQ(adb.calls(), (std::vector<std::string>{"start-server", "devices", "forward tcp:5000 tcp:5000",
                                                     "forward tcp:5001 tcp:5001"}));
}

TEST(AdbForward, AHangingAdbIsKilledAtItsTimeOut) {
    FakeAdb adb;
    adb.hang_on_devices = true;
    adb.write();
    const auto t0 = std::chrono::steady_clock::now();
    const AdbForwardResult r = ensure_adb_forward(8787, adb.env(), short_runner());
    // The fake would sleep for 30 s, so finishing within 10 s shows that the forwarding did not
    // wait for it to end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "ADB timed out — is the phone unlocking?");
    EXPECT_EQ(r.devices, 0);
    // Nothing is left running.
    std::ifstream pid_file(adb.dir.path() / "pid");
    pid_t pid = 0;
    ASSERT_TRUE(pid_file >> pid);
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that has not
    // been waited for still exists, so this also requires that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(AdbForward, WithoutAdbOrOffWindows) {
    AdbEnvironment none;
    none.windows = true;
    none.variable = [](const char*) { return std::nullopt; };
    // Refuses every path, so an adb installed on the test machine cannot change the outcome.
    none.is_program = [](const std::filesystem::path&) { return false; };
    const AdbForwardResult missing = ensure_adb_forward(8787, none, short_runner());
    EXPECT_EQ(missing, (AdbForwardResult{
                           false, "USB needs ADB — install Android platform-tools or add adb.exe to PATH", 0,
                           std::nullopt}));

    FakeAdb adb;
    adb.write();
    AdbEnvironment linux_env = adb.env();
    linux_env.windows = false;
    // Skipping counts as success, and adb_path stays empty although a fake adb is on the search
    // path.
    EXPECT_EQ(ensure_adb_forward(8787, linux_env, short_runner()),
              (AdbForwardResult{true, "ADB forward skipped (not Windows)", 0, std::nullopt}));
    EXPECT_TRUE(adb.calls().empty());  // nothing was run
}

TEST(FindAdb, SearchPathFirstThenTheInstallPlacesNeverARelativeOne) {
    std::set<std::string> files;
    // Records each path the lookup tests, so the test can also judge places where nothing was
    // found.
    std::vector<std::string> asked;
    std::map<std::string, std::string> vars;
    AdbEnvironment env;
    env.windows = true;
    env.search_path = {"/opt/a", "/opt/b"};
    // Both lambdas capture by reference, so assigning new files or vars below changes what the
    // same env answers.
    env.variable = [&](const char* name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    env.is_program = [&](const std::filesystem::path& p) {
        asked.push_back(p.string());
        return files.count(p.string()) > 0;
    };

    files = {"/opt/b/adb", "/opt/a/adb.exe"};
    EXPECT_EQ(_find_adb(env), "/opt/b/adb");  // "adb" on the whole path before "adb.exe"

    files = {"/sdk/platform-tools/adb.exe", "/home/u/AppData/Local/Android/Sdk/platform-tools/adb.exe"};
    // Both variables lead to an existing adb here, and LOCALAPPDATA wins. Its place adds
    // Android/Sdk/platform-tools, while ANDROID_HOME adds only platform-tools.
    vars = {{"LOCALAPPDATA", "/home/u/AppData/Local"}, {"ANDROID_HOME", "/sdk"}};
    EXPECT_EQ(_find_adb(env), "/home/u/AppData/Local/Android/Sdk/platform-tools/adb.exe");
    vars = {{"ANDROID_HOME", "/sdk"}};
    EXPECT_EQ(_find_adb(env), "/sdk/platform-tools/adb.exe");

    // Unset and empty variables are skipped: no file relative to the
    // working directory is even looked at.
    files = {"platform-tools/adb.exe", "Android/Sdk/platform-tools/adb.exe"};
    // Joined to an empty value, the places would become exactly the two relative names in files,
    // so a lookup that did not skip them would find one.
    vars = {{"LOCALAPPDATA", ""}, {"ANDROID_SDK_ROOT", ""}};
    // Forgets the paths asked for by the earlier lookups, so that only this one is judged.
    asked.clear();
    EXPECT_EQ(_find_adb(env), std::nullopt);
    for (const auto& p : asked) {
        // Compared as text because the fixed places are spelled the Windows way, which
        // std::filesystem does not see as absolute on other systems.
        EXPECT_TRUE(!p.empty() && (p[0] == '/' || p.rfind("C:\\", 0) == 0)) << p;
    }

    // The variables are still empty, so only a fixed place can match.
    files = {"C:\\Program Files\\Android\\android-sdk\\platform-tools\\adb.exe"};
    EXPECT_EQ(_find_adb(env), "C:\\Program Files\\Android\\android-sdk\\platform-tools\\adb.exe");
}

}  // namespace
}  // namespace qv
