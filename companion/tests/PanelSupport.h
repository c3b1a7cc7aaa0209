#pragma once
// A phone simulator on Program with every control request it receives
// logged, for the tests of what the sidebar sends.
#include <QWidget>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/QtTestSupport.h"

namespace qv::test {

struct Request {
    double t = 0;
    std::string cmd;
    std::string line;
    nlohmann::json reply;
};

// The simulator's request log: one JSON object per line.
inline std::vector<Request> read_requests(const std::string& path) {
    std::vector<Request> out;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        const auto j = nlohmann::json::parse(text, nullptr, false);
        if (!j.is_object()) continue;
        Request r;
        r.t = j.value("t", 0.0);
        r.cmd = j["cmd"].is_string() ? j["cmd"].get<std::string>() : "";
        r.line = j.value("line", "");
        r.reply = j["reply"];
        out.push_back(std::move(r));
    }
    return out;
}

struct Panel : ::testing::Test {
    // A phone on Program whose every request is logged. `poll` leaves the
    // 3-second poll on; without it only what the widgets send reaches the
    // phone after the connect.
    void start(std::vector<std::string> sim_args, bool poll = false, SwitcherOptions options = {}) {
        test::qapp();
        log_path = test::temp_dir("qv-panel") + "/requests.log";
        sim_args.insert(sim_args.end(), {"--log", log_path});
        sim = std::make_unique<test::SimPhone>("127.0.0.31", "Panel phone", sim_args);
        ASSERT_TRUE(sim->ready());
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        platform.switcher_options = options;
        if (!poll) platform.poll_interval_ms = 0;
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, false, true, platform);
        app->status_var.subscribe([this](const std::string& s) { lines.push_back(s); });
        key = app->_add_manual_source(sim->host(), sim->port());
        app->_cut_key(key);
    }
    // Waits for the connect's own requests ("state", keyframes and the
    // bank list of the cut), then for the phone to go quiet.
    void settle() {
        ASSERT_TRUE(pump_until([&] { return app->sources.find(key)->control->is_connected(); }, 10000));
        ASSERT_TRUE(pump_until([&] { return has("studio_banks") && has("request_keyframe"); }, 10000));
        pump_for(300);
    }
    void TearDown() override {
        if (app && app->root) app->on_close();
        pump_for(20);
        app.reset();
    }
    bool has(const std::string& cmd) const {
        for (const auto& r : read_requests(log_path)) {
            if (r.cmd == cmd) return true;
        }
        return false;
    }
    std::size_t logged() const { return read_requests(log_path).size(); }
    // The request lines the phone received after the first `from`, once it
    // has `n` of them (or the deadline passed).
    std::vector<std::string> lines_after(std::size_t from, std::size_t n, int timeout_ms = 5000) {
        pump_until([&] { return logged() >= from + n; }, timeout_ms);
        pump_for(150);  // and nothing more behind them
        std::vector<std::string> out;
        const auto all = read_requests(log_path);
        for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].line);
        return out;
    }
    template <class T = QWidget>
    T* w(const char* name) {
        T* found = test::find<T>(app->root, name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    bool saw(const std::string& text) const {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    std::string log_path;
    std::unique_ptr<test::SimPhone> sim;
    std::unique_ptr<CompanionApp> app;
    std::string key;
    std::vector<std::string> lines;
};

}  // namespace qv::test
