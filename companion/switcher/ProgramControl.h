#pragma once
// What the sidebar's controls may ask of the Program phone: its control
// client (for its cached state), an operator's command, and a request
// whose reply they read. Everything goes through the source's control
// worker, so no caller waits on the phone. The switcher provides it.
// UI thread only.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "zt6s/ControlClient.h"
#include "zt6s/ControlWorker.h"

namespace qv {

class ProgramControl {
public:
    virtual ~ProgramControl() = default;

    // The Program source's control client, or null when nothing (or a
    // source that has left the registry) is on Program.
    virtual std::shared_ptr<ControlClient> pgm_control() const = 0;

    // An operator's command to the Program phone. Nothing on Program: the
    // status line says "Send a source To Program first" and nothing is
    // sent. A failure or a refusal, when it comes, shows as
    // "Control · {error}". `kind` says whether a newer value of the same
    // command may replace one still waiting (a slider drag).
    virtual void cmd(const std::string& name,
                     const nlohmann::ordered_json& args = nlohmann::ordered_json::object(),
                     RequestKind kind = RequestKind::command) = 0;

    // A request whose reply the caller reads: `on_reply` runs on the UI
    // thread, and only while the source it went to is still on Program (a
    // late reply from the previous Program phone is dropped). False, and
    // nothing sent, when nothing is on Program or the request was not
    // queued.
    virtual bool request(const std::string& name, const nlohmann::ordered_json& args, RequestKind kind,
                         std::function<void(const ControlResult&)> on_reply) = 0;

    // The status line.
    virtual void status(const std::string& text) = 0;
};

}  // namespace qv
