#pragma once
// The switcher: the source registry, Program and the selection, and the
// operations that connect, stop and cut sources. It knows no toolkit; it
// reports to the window through the hooks it is given, and reaches the
// outputs (the virtual camera, the audio router) directly.
//
// Threads: every operation runs on the UI thread and returns without
// waiting on the network. The stream-port test, the control connect and
// every control request run on the source's control worker; the stream is
// read by the connection's receiver thread and decoded by its decode
// thread. What they learn comes back through `hooks.post` as steps on the
// UI thread, so the registry, `pgm_key` (as written) and `selected_key`
// change only there.
//
// A cut makes its source Program at once, also while its connect is still
// testing the stream port or when that test fails.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "companion/switcher/DecodeLoop.h"
#include "companion/switcher/PhoneSource.h"
#include "companion/switcher/PreviewSizes.h"
#include "companion/switcher/ProgramControl.h"
#include "companion/switcher/ProgramKey.h"
#include "companion/switcher/SourceActions.h"
#include "companion/switcher/SourceFold.h"
#include "companion/switcher/SourceMonitor.h"
#include "companion/switcher/SourceRegistry.h"
#include "zt6s/ControlClient.h"
#include "zt6s/ControlWorker.h"
#include "zt6s/ReceiverLoop.h"

namespace qv {

class AudioRouter;
class SoftcamOutput;

// Time-outs and rates; the defaults are the real ones, tests shorten them.
struct SwitcherOptions {
    double port_test_timeout_s = 1.2;
    ReceiverOptions receiver;
    ControlOptions control;
    DecodeLoopTiming decode;
    MonitorOptions monitor;
};

struct SwitcherHooks {
    // Hands a step to the UI thread from any thread, in posting order; the
    // step is dropped once the application is closing.
    std::function<void(std::function<void()>)> post;
    // UI thread: the status line, the Program badge, a rebuild of the tiles
    // (registry, selection, Program or a source's state changed), and a new
    // Program source whose controls the sidebar loads.
    std::function<void(const std::string&)> status_line;
    std::function<void(const std::string&)> program_badge;
    std::function<void()> tiles_changed;
    std::function<void(const PhoneSourcePtr&)> program_changed;
    // UI thread: the USB set-up, for a manual add of an address that only
    // USB reaches.
    std::function<void()> usb_setup;
};

class Switcher : public SourceActions, public ProgramControl {
public:
    Switcher(std::shared_ptr<AudioRouter> audio_router, std::shared_ptr<SoftcamOutput> softcam,
             SwitcherHooks hooks, SwitcherOptions options = {});

    SourceRegistry sources;
    // Every source's signal state and figures, read from the counters of
    // its connection and queues.
    SourceMonitor monitor;
    // Shared with the decode threads, which read it once per access unit.
    const std::shared_ptr<ProgramKey> pgm_key = std::make_shared<ProgramKey>();
    // The window's preview sizes, shared with the decode threads, which
    // make the previews at them.
    const std::shared_ptr<PreviewSizes> preview_sizes = std::make_shared<PreviewSizes>();
    std::string selected_key;

    // A new source record whose control client has this switcher's options.
    PhoneSourcePtr make_source(const std::string& key, const std::string& name, const std::string& host,
                               int port) const;
    // Adds (or finds) the manual source for host:port; returns its key.
    std::string add_manual_source(const std::string& host, int port);

    // --- the operator's operations -------------------------------------------
    void select_source(const std::string& key) override;
    void connect_key(const std::string& key) override;
    void disconnect_key(const std::string& key) override;
    void cut_key(const std::string& key) override;
    void stop_source(const std::string& key);
    void set_pgm(const std::string& key);
    void connect_all();
    // "Add & go on-air" with the texts of the host and port fields.
    void add_manual(const std::string& host_text, const std::string& port_text);

    // The Program phone's control (see ProgramControl).
    void cmd(const std::string& name, const nlohmann::ordered_json& args = nlohmann::ordered_json::object(),
             RequestKind kind = RequestKind::command) override;
    bool request(const std::string& name, const nlohmann::ordered_json& args, RequestKind kind,
                 std::function<void(const ControlResult&)> on_reply) override;
    std::shared_ptr<ControlClient> pgm_control() const override;
    void status(const std::string& text) override { _status_line(text); }

    // A hotkey's action: the switcher's own ("pgm_selected", "pgm_prev",
    // "pgm_next", "connect_selected", "disconnect_selected") act on the
    // sources; any other id is sent to the Program phone as a command.
    void dispatch_hotkey(const std::string& action);

    // Shutdown: every source stopped in registry order, Program first
    // taken off air.
    void stop_all();

    // A discovery snapshot folded into the registry (see SourceFold.h):
    // sources that discovery no longer reports are stopped (Program first
    // taken off air) and removed, the selection cleared when it was one of
    // them; then the tiles are rebuilt.
    void on_discovered(const std::vector<DiscoveredPhone>& phones);

    PhoneSourcePtr find_source(const std::string& key) const override { return sources.find(key); }
    bool is_program(const std::string& key) const override { return pgm_key->is(key); }
    bool is_selected(const std::string& key) const override { return selected_key == key; }
    SourceHealth health_of(const std::string& key) const override {
        const PhoneSourcePtr src = sources.find(key);
        return src ? monitor.health(*src) : SourceHealth{};
    }
    const SourceFigures* figures_of(const std::string& key) const override {
        return monitor.figures_for(key);
    }

    const SwitcherOptions& options() const { return _options; }

    // The level of the Program source's sound that arrived since the last
    // call (its audio queue measures what the receiver pushes); nothing
    // with nothing on Program.
    AudioLevel take_program_level();

    // The name of the source a status text is about ("{name} · …"), or
    // empty when it names none.
    std::string source_named_in(const std::string& text) const;

    // Opens and closes a TCP connection to host:port within the time-out,
    // sending nothing. Any thread; blocks the calling thread.
    static bool port_open(const std::string& host, int port, double timeout_s = 1.2);

private:
    void _on_port_tested(const std::string& key, const std::shared_ptr<ConnectAttempt>& attempt, bool open);
    void _start_connection(const PhoneSourcePtr& src, const std::shared_ptr<ConnectAttempt>& attempt);
    void _on_control_failed(const std::string& key, const std::shared_ptr<ConnectAttempt>& attempt,
                            const std::string& reason);
    // Queues the control connect for `conn` on the source's worker, unless
    // one is queued already; `status_cb` (may be empty) hears its failure.
    void _queue_control_connect(const PhoneSourcePtr& src, const SourceConnectionPtr& conn,
                                StatusCallback status_cb);
    StatusCallback _status_callback(const PhoneSourcePtr& src, const SourceConnectionPtr& conn);
    void _status_line(const std::string& text) const;
    void _tiles_changed() const;
    // With each set of figures: the Program source's state on the status
    // line, when it changed.
    void _on_figures();
    std::string _program_state_said;
    bool _program_in_trouble = false;

    std::shared_ptr<AudioRouter> _audio_router;
    std::shared_ptr<SoftcamOutput> _softcam;
    SwitcherHooks _hooks;
    SwitcherOptions _options;
};

// The long text shown when nothing listens on a source's stream port.
std::string nothing_listening_text(const std::string& name, const std::string& host, int port);

// What an operator's command came to, as the status line shows it: empty
// when it went through; "Control · {error}" when it failed or the phone
// said no (a reply whose "ok" is not true, the not-connected reply
// included), with the phone's "error" text or "refused" when it gave none.
std::string command_outcome_text(const ControlResult& result);

// A port field's text as a whole number (white space around it allowed), or
// nothing when it is not one.
std::optional<long long> parse_port_text(const std::string& text);

}  // namespace qv
