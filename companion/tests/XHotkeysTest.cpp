// Hotkeys in the real window under X: the app as a child process on an X
// server of the test's own (Xvfb), keys typed into it with xdotool, and the
// Program phone simulator's request log read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "companion/tests/OnAirSupport.h"
#include "platform/RunTool.h"
#include "testsupport/ChildProcess.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An X server of this test alone, on a display number nobody uses.
class PrivateX {
public:
    PrivateX() {
        for (int n = 90 + getpid() % 500; n < 1000 && !_server; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            _display = ":" + std::to_string(n);
            _server = std::make_unique<test::ChildProcess>(std::vector<std::string>{
                "Xvfb", _display, "-screen", "0", "1400x900x24", "-nolisten", "tcp"});
            const auto socket = "/tmp/.X11-unix/X" + std::to_string(n);
            for (int i = 0; i < 100 && !fs::exists(socket); ++i) {
                if (_server->wait_exit(50ms)) break;  // taken after all: try the next number
            }
            if (!fs::exists(socket)) _server.reset();
        }
    }
    bool ready() const { return _server != nullptr; }
    const std::string& display() const { return _display; }

    // xdotool against this server; its standard output.
    std::string xdotool(std::vector<std::string> args) const {
        args.insert(args.begin(), "xdotool");
        args.insert(args.begin(), "DISPLAY=" + _display);
        args.insert(args.begin(), "env");
        return run_tool(args, 15s).out;
    }

private:
    std::string _display;
    std::unique_ptr<test::ChildProcess> _server;
};

std::vector<std::string> commands(const std::string& log) {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j["cmd"].is_string()) out.push_back(j["cmd"].get<std::string>());
    }
    return out;
}

bool eventually_sent(const std::string& log, const std::string& cmd) {
    for (int i = 0; i < 100; ++i) {
        const auto c = commands(log);
        if (std::find(c.begin(), c.end(), cmd) != c.end()) return true;
        std::this_thread::sleep_for(50ms);  // polling the simulator's file; there is no event to wait on
    }
    return false;
}

struct XHotkeys : ::testing::Test {
    // Runs the app on the private display with `home` as its home, Program
    // on a simulator, types `keys` (xdotool names) into its window and
    // waits for the phone to receive `expected`.
    void type_into_app(const std::string& home, const std::string& keys, const std::string& expected) {
        ASSERT_TRUE(x.ready()) << "no X server";
        const std::string log = home + "/requests.log";
        test::SimPhone sim("127.0.0.46", "X phone", {"--log", log});
        ASSERT_TRUE(sim.ready());
        // No network scan, and a system bus where no mDNS daemon answers.
        test::ChildProcess app({QV_APP_PATH, "--no-virtual-cam", "--no-adb", "--no-scan", "--program",
                                sim.host() + ":" + std::to_string(sim.port())},
                               {"DISPLAY=" + x.display(), "HOME=" + home, "QT_QPA_PLATFORM=xcb",
                                "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/qv-test-bus"});
        ASSERT_TRUE(app.wait_for_err("Stream OK 1280x720@30\n", 20s)) << app.err();
        ASSERT_TRUE(eventually_sent(log, "request_keyframe"));
        std::string window = x.xdotool({"search", "--sync", "--name", "Quillmarsh Vorodivor"});
        window = window.substr(0, window.find('\n'));
        ASSERT_FALSE(window.empty());
        x.xdotool({"windowfocus", "--sync", window});
        x.xdotool({"key", "--clearmodifiers", keys});
        EXPECT_TRUE(eventually_sent(log, expected)) << app.err();
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(20s), 0);
    }
    PrivateX x;
};

TEST_F(XHotkeys, TheDefaultControlRAndABindingFromTheFileReachTheProgramPhone) {
    const std::string home = test::temp_dir("qv-xhome");
    type_into_app(home, "ctrl+r", "record_toggle");
    EXPECT_FALSE(fs::exists(home + "/.quillmarsh"));  // nothing written without an edit

    const std::string home2 = test::temp_dir("qv-xhome");
    fs::create_directories(home2 + "/.quillmarsh");
    const std::string file = home2 + "/.quillmarsh/companion_hotkeys.json";
    const std::string text =
        R"({"bindings": [{"id": "z1", "action": "zebra_toggle", "kind": "key", "keysym": "z", "mods": ["Alt"]}]})";
    std::ofstream(file) << text;
    type_into_app(home2, "alt+z", "zebra_toggle");
    std::ifstream in(file);
    std::stringstream now;
    now << in.rdbuf();
    EXPECT_EQ(now.str(), text);
}

}  // namespace
}  // namespace qv
