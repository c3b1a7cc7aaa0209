#pragma once
// A Program phone for the sidebar's logic without a network: it records
// what would be sent and lets the test answer requests.
#include <deque>
#include <string>
#include <vector>

#include "companion/switcher/ProgramControl.h"

namespace qv::test {

class FakeProgram : public ProgramControl {
public:
    struct Sent {
        std::string name;
        nlohmann::ordered_json args;
        RequestKind kind;
        bool operator==(const Sent&) const = default;
    };
    struct Pending {
        std::string name;
        nlohmann::ordered_json args;
        std::function<void(const ControlResult&)> on_reply;
    };

    // With a client the fake counts as having a Program source.
    std::shared_ptr<ControlClient> client = std::make_shared<ControlClient>();
    std::vector<Sent> commands;      // cmd()
    std::deque<Pending> requests;    // request(), waiting for answer()
    std::vector<std::string> lines;  // status()

    std::shared_ptr<ControlClient> pgm_control() const override { return client; }
    void cmd(const std::string& name, const nlohmann::ordered_json& args, RequestKind kind) override {
        if (!client) {
            status("Send a source To Program first");
            return;
        }
        commands.push_back({name, args, kind});
    }
    bool request(const std::string& name, const nlohmann::ordered_json& args, RequestKind,
                 std::function<void(const ControlResult&)> on_reply) override {
        if (!client) return false;
        requests.push_back({name, args, std::move(on_reply)});
        return true;
    }
    void status(const std::string& text) override { lines.push_back(text); }

    // Answers the oldest request with `reply` (or fails it with `error`).
    void answer(nlohmann::json reply) {
        Pending p = std::move(requests.front());
        requests.pop_front();
        if (p.on_reply) p.on_reply(ControlResult{true, {}, std::move(reply)});
    }
    void fail(const std::string& error) {
        Pending p = std::move(requests.front());
        requests.pop_front();
        if (p.on_reply) p.on_reply(ControlResult{false, error, {}});
    }
};

}  // namespace qv::test
