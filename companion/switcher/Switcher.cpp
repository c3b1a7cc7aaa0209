#include "companion/switcher/Switcher.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <mutex>
#include <utility>

#include "companion/switcher/MonoClock.h"
#include "discovery/UsbFlowHost.h"
#include "net/TcpConnection.h"
#include "platform/Thread.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "zt6s/AudioRouter.h"
#include "zt6s/KeyframePacer.h"

namespace qv {

namespace {

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

std::string nothing_listening_text(const std::string& name, const std::string& host, int port) {
    return name + " · nothing listening on " + host + ":" + std::to_string(port) +
           ". Phone: Experimental ON → Serve to Vorodivor ON · USB Debugging authorized (check `adb "
           "devices`).";
}

std::optional<long long> parse_port_text(const std::string& text) {
    const std::string t = trim(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return std::nullopt;
    // Numbers outside the TCP range are still numbers: their port test
    // fails later. Only one too long to hold is refused here.
    if (t.size() - i > 18) return std::nullopt;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
        v = v * 10 + (t[i] - '0');
    }
    return negative ? -v : v;
}

Switcher::Switcher(std::shared_ptr<AudioRouter> audio_router, std::shared_ptr<SoftcamOutput> softcam,
                   SwitcherHooks hooks, SwitcherOptions options)
    : monitor(sources, options.monitor),
      _audio_router(std::move(audio_router)),
      _softcam(std::move(softcam)),
      _hooks(std::move(hooks)),
      _options(std::move(options)) {
    monitor.on_figures([this](const std::vector<SourceFigures>&) { _on_figures(); });
}

void Switcher::_on_figures() {
    const std::string key = pgm_key->get();
    const PhoneSourcePtr src = key.empty() ? nullptr : sources.find(key);
    if (!src) {
        _program_state_said.clear();
        _program_in_trouble = false;
        return;
    }
    const SourceHealth health = monitor.health(*src);
    const std::string text = program_state_text(src->name, health);
    // Said once per change: any newer text stays until the state changes.
    if (text == _program_state_said) return;
    const bool was_in_trouble = _program_in_trouble;
    _program_state_said = text;
    _program_in_trouble = health.signal == SignalState::no_signal || health.control_down;
    // A connect under way and a phone not listening say so themselves
    // (the latter with its remedy, which must stay); a source that is fine
    // is only said to be so after trouble.
    if (health.signal == SignalState::connecting || health.signal == SignalState::unreachable ||
        health.signal == SignalState::idle)
        return;
    if (!_program_in_trouble && !was_in_trouble) return;
    // A stream that never brought a picture: the decode loop's own text
    // ("waiting for video — …") says what to do.
    if (health.signal == SignalState::no_signal && health.since_picture_s < 0 && !health.reconnecting) return;
    _status_line(text);
}

AudioLevel Switcher::take_program_level() {
    const std::string key = pgm_key->get();
    const PhoneSourcePtr src = key.empty() ? nullptr : sources.find(key);
    return src ? src->conn->audio->take_level() : AudioLevel{};
}

std::string Switcher::source_named_in(const std::string& text) const {
    std::string best;
    for (const std::string& key : sources.keys()) {
        const PhoneSourcePtr src = sources.find(key);
        const std::string prefix = src->name + " · ";
        if (text.compare(0, prefix.size(), prefix) == 0 && src->name.size() > best.size()) best = src->name;
    }
    return best;
}

bool Switcher::port_open(const std::string& host, int port, double timeout_s) {
    if (port < 1 || port > 65535) return false;
    const auto r = TcpConnection::connect(
        host, port, std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000)));
    return r.ok;  // the connection closes as the result goes out of scope
}

PhoneSourcePtr Switcher::make_source(const std::string& key, const std::string& name, const std::string& host,
                                     int port) const {
    return std::make_shared<PhoneSource>(key, name, host, port, _options.control);
}

std::string Switcher::add_manual_source(const std::string& host, int port) {
    const std::string key = host + ":" + std::to_string(port);
    if (!sources.contains(key)) sources.append(make_source(key, "Manual " + host, host, port));
    return key;
}

// --- posting and reporting ----------------------------------------------------

void Switcher::_status_line(const std::string& text) const {
    if (_hooks.status_line) _hooks.status_line(text);
}

void Switcher::_tiles_changed() const {
    if (_hooks.tiles_changed) _hooks.tiles_changed();
}

// --- selection, connect, stop ---------------------------------------------------

void Switcher::select_source(const std::string& key) {
    selected_key = key;
    _tiles_changed();
}

void Switcher::connect_key(const std::string& key) {
    selected_key = key;
    PhoneSourcePtr src = sources.find(key);
    if (!src) return;
    if (src->connected) {
        _status_line("Already live · " + src->name);
        return;
    }
    // A connect already testing the port goes on; a second press adds
    // nothing to it.
    if (src->pending) return;

    // The stream-port test and then the control connect wait on the
    // phone, so both run on the source's worker, in one job: requests
    // queued meanwhile (a cut's keyframe and bank list, an operator's
    // command) go out after the connect, on the channel it opens. The UI
    // thread hears of the port test first and makes the connection then;
    // a failed control connect is reported after that.
    auto attempt = std::make_shared<ConnectAttempt>();
    src->pending = attempt;
    src->unreachable = false;
    const QueueOutcome queued = src->control_worker->run(
        [this, post = _hooks.post, key, attempt, control = src->control,
         pacer = std::weak_ptr<KeyframePacer>(src->keyframes), host = src->host, port = src->port,
         timeout_s = _options.port_test_timeout_s, connecting = src->control_connecting] {
            connecting->store(true);
            const bool open = port_open(host, port, timeout_s);
            if (post) post([this, key, attempt, open] { _on_port_tested(key, attempt, open); });
            if (!open || attempt->cancelled.load()) {
                connecting->store(false);
                return;
            }
            const NetResult c = control->connect(host, port);
            connecting->store(false);
            if (attempt->cancelled.load()) {
                // Stopped while connecting: whatever came about is not this
                // source's any more.
                control->close();
                return;
            }
            if (!c.ok && post) {
                post([this, key, attempt, reason = c.message] { _on_control_failed(key, attempt, reason); });
            }
            // A fresh viewer needs a keyframe; the one a cut asked for while
            // this job ran is the same request, so the pacer merges them.
            if (auto p = pacer.lock()) p->ask();
        });
    if (queued == QueueOutcome::full) {
        // The worker is holding the limit of requests for a phone that does
        // not answer; connecting it now would only queue behind them.
        src->pending.reset();
        _status_line("Control · busy");
        return;
    }
    _tiles_changed();
}

void Switcher::_on_port_tested(const std::string& key, const std::shared_ptr<ConnectAttempt>& attempt,
                               bool open) {
    PhoneSourcePtr src = sources.find(key);
    // Stopped, removed or connected anew meanwhile: this result is stale.
    if (!src || src->pending != attempt) return;
    src->pending.reset();
    src->unreachable = !open;
    if (!open) {
        src->status.set("unreachable");
        src->unreachable_text = nothing_listening_text(src->name, src->host, src->port);
        _status_line(src->unreachable_text);
        _tiles_changed();
        return;
    }
    _start_connection(src, attempt);
}

void Switcher::_on_control_failed(const std::string& key, const std::shared_ptr<ConnectAttempt>& attempt,
                                  const std::string& reason) {
    PhoneSourcePtr src = sources.find(key);
    if (!src || src->conn->attempt != attempt) return;
    _status_callback(src, src->conn)("stream… (" + reason + ")");
}

StatusCallback Switcher::_status_callback(const PhoneSourcePtr& src, const SourceConnectionPtr& conn) {
    std::weak_ptr<PhoneSource> weak = src;
    std::weak_ptr<SourceConnection> weak_conn = conn;
    // Called by the receiver thread and the control worker. A connection
    // that has been stopped has nothing more to say: its late texts would
    // overwrite those of the source's next connection.
    // A phone that is gone makes the receiver try again and again, each
    // try two texts ("Connecting…", "Stream disconnect: …"); the source
    // keeps the newest, but the status line hears each text once, not at
    // every try, so it stays readable (the tile and the Program source's
    // state say that it is reconnecting).
    struct Said {
        std::mutex lock;
        std::string last, before;
    };
    auto said = std::make_shared<Said>();
    return [this, weak, weak_conn, said, post = _hooks.post](const std::string& msg) {
        auto c = weak_conn.lock();
        auto s = weak.lock();
        if (!c || !s || c->stop->is_set()) return;
        s->status.set(msg);
        if (!post) return;
        post([this] { _tiles_changed(); });
        {
            std::lock_guard lk(said->lock);
            const bool repeat = msg == said->last || msg == said->before;
            said->before = said->last;
            said->last = msg;
            if (repeat) return;
        }
        post([this, weak, msg] {
            if (auto s2 = weak.lock()) _status_line(s2->name + " · " + msg);
        });
    };
}

void Switcher::_start_connection(const PhoneSourcePtr& src, const std::shared_ptr<ConnectAttempt>& attempt) {
    // A connection of its own: stop event, queues and connect time. Threads
    // of an earlier connection see their own stop event set and never touch
    // these.
    src->conn->stop->set();
    auto conn = std::make_shared<SourceConnection>(mono_now(), attempt);
    src->conn = conn;
    // The Program source's new audio queue is the one to play.
    if (pgm_key->is(src->key)) _audio_router->set_active(conn->audio);
    {
        std::lock_guard lk(src->latest_lock);
        src->latest_bgr.reset();
        src->frame_id = 0;
        // The counter goes on, so a tile never takes a new set for one it
        // has shown.
        src->latest_previews.tile.reset();
        src->latest_previews.program_view.reset();
        ++src->latest_previews.id;
    }
    StatusCallback status_cb = _status_callback(src, conn);

    start_background_thread(
        "ZT6S-recv", [host = src->host, port = src->port, conn, status_cb, options = _options.receiver] {
            // A source's receive and decode take what a phone sends, and a
            // phone that floods takes all there is: they go after the
            // camera's and the microphone's feeds, which must keep time.
            set_current_thread_priority(ThreadPriority::bulk);
            receiver_loop(host, port, conn->buffer, conn->audio, conn->stop, status_cb, options,
                          std::shared_ptr<ReceiverCounters>(conn, &conn->receiver));
        });

    std::weak_ptr<PhoneSource> weak = src;
    DecodeLoopContext ctx;
    ctx.source = src;
    ctx.connection = conn;
    ctx.is_program = [pk = pgm_key, key = src->key] { return pk->is(key); };
    ctx.to_camera = [cam = _softcam](BgrFramePtr f) { cam->set_live_frame(std::move(f)); };
    // Program pictures are made at the camera's size, so the camera sends
    // them as they are.
    if (_softcam) {
        ctx.camera_width = _softcam->width();
        ctx.camera_height = _softcam->height();
    }
    ctx.preview_sizes = preview_sizes;
    ctx.request_keyframe = [pacer = src->keyframes] { pacer->ask(); };
    ctx.pace_keyframes = [pacer = src->keyframes] { pacer->poll(); };
    // These run on the decode thread, which may outlive the switcher: they
    // hold the posting function itself, and only the posted steps, which
    // run on the UI thread while the app is open, use the switcher.
    ctx.post_rebuild_tiles = [this, post = _hooks.post] {
        if (post) post([this] { _tiles_changed(); });
    };
    ctx.post_status_line = [this, weak, post = _hooks.post](std::string text) {
        if (!post) return;
        post([this, weak, text] {
            if (auto s = weak.lock()) _status_line(s->name + " · " + text);
        });
    };
    start_background_thread("ZT6S-decode", [ctx = std::move(ctx), timing = _options.decode] {
        // As the receiver's; the decoder's slice threads, started here, go with it.
        set_current_thread_priority(ThreadPriority::bulk);
        _decode_loop(ctx, timing);
    });

    src->connected = true;
    src->status.set("waiting for video…");
    _tiles_changed();
}

void Switcher::_queue_control_connect(const PhoneSourcePtr& src, const SourceConnectionPtr& conn,
                                      StatusCallback status_cb) {
    if (src->control_connect_queued->exchange(true)) return;  // one is on its way already
    const QueueOutcome queued = src->control_worker->run(
        [control = src->control, queued = src->control_connect_queued, conn, status_cb, host = src->host,
         port = src->port, connecting = src->control_connecting] {
            queued->store(false);
            connecting->store(true);
            const NetResult c = control->connect(host, port);
            connecting->store(false);
            if (conn->stop->is_set()) {
                // Stopped while connecting: whatever came about is not this
                // source's any more.
                control->close();
                return;
            }
            if (!c.ok && status_cb) status_cb("stream… (" + c.message + ")");
        });
    if (queued == QueueOutcome::full) src->control_connect_queued->store(false);
}

void Switcher::disconnect_key(const std::string& key) {
    stop_source(key);
    _tiles_changed();
}

void Switcher::stop_source(const std::string& key) {
    PhoneSourcePtr src = sources.find(key);
    if (!src) return;
    if (pgm_key->is(key)) set_pgm({});
    if (src->pending) src->pending->cancelled = true;
    src->pending.reset();
    if (src->conn->attempt) src->conn->attempt->cancelled = true;
    src->conn->stop->set();
    // Nothing queued for this phone is wanted any more; the request under
    // way is woken by the close and fails.
    src->control_worker->cancel_pending();
    src->control_connect_queued->store(false);  // a connect that was waiting was just dropped
    src->keyframes->reset();                    // and so was its request in flight, if any
    src->control->close();
    src->connected = false;
    src->status.set("disconnected");
    std::lock_guard lk(src->latest_lock);
    src->latest_bgr.reset();
    src->latest_previews.tile.reset();
    src->latest_previews.program_view.reset();
    ++src->latest_previews.id;
}

void Switcher::stop_all() {
    for (const std::string& key : sources.keys()) stop_source(key);
}

void Switcher::on_discovered(const std::vector<DiscoveredPhone>& phones) {
    const SourceFold fold = fold_sources(sources, phones);
    std::vector<PhoneSourcePtr> next;
    next.reserve(fold.groups.size() + fold.kept_manual.size());
    const std::string pgm = pgm_key->get();
    const PhoneSourcePtr pgm_src = pgm.empty() ? nullptr : sources.find(pgm);
    const std::string pgm_name = pgm_src ? pgm_src->name : std::string();
    for (const FoldEntry& e : fold.groups) {
        if (e.kind == FoldEntry::created) {
            next.push_back(make_source(e.key, e.phone.name, e.phone.host, e.phone.port));
            continue;
        }
        PhoneSourcePtr src = sources.find(e.key);
        if (e.kind == FoldEntry::follows) {
            src->name = e.phone.name;
            src->host = e.phone.host;
            src->port = e.phone.port;
        }
        next.push_back(std::move(src));
    }
    for (const std::string& k : fold.kept_manual) next.push_back(sources.find(k));
    for (const std::string& k : fold.dropped) {
        stop_source(k);
        if (pgm_key->is(k)) pgm_key->set({});
        if (selected_key == k) selected_key.clear();
    }
    sources.replace(next);
    // The badge names the Program source; a fold may have renamed it.
    if (pgm_src && pgm_key->is(pgm) && pgm_src->name != pgm_name && _hooks.program_badge)
        _hooks.program_badge("PGM · " + pgm_src->name);
    _tiles_changed();
}

// --- Program ---------------------------------------------------------------------

void Switcher::cut_key(const std::string& key) {
    PhoneSourcePtr src = sources.find(key);
    if (!src) return;
    if (!src->connected) connect_key(key);
    set_pgm(key);
}

void Switcher::set_pgm(const std::string& key) {
    PhoneSourcePtr src = key.empty() ? nullptr : sources.find(key);
    if (!src) {
        pgm_key->set({});
        _audio_router->set_active(nullptr);
        _softcam->clear_live();
        if (_hooks.program_badge) _hooks.program_badge("PGM · none");
    } else {
        pgm_key->set(key);
        selected_key = key;
        _audio_router->set_active(src->conn->audio);
        src->conn->audio->take_level();  // the meter starts from the cut, not from the last time on air
        if (_hooks.program_badge) _hooks.program_badge("PGM · " + src->name);
        src->keyframes->ask();
        if (_hooks.program_changed) _hooks.program_changed(src);
    }
    _tiles_changed();
}

void Switcher::connect_all() {
    for (const std::string& key : sources.keys()) {
        PhoneSourcePtr src = sources.find(key);
        if (src && !src->connected) connect_key(key);
    }
}

void Switcher::add_manual(const std::string& host_text, const std::string& port_text) {
    const std::string host = trim(host_text);
    const std::optional<long long> port = parse_port_text(port_text);
    if (!port) {
        _status_line("Bad port");
        return;
    }
    // 127.0.0.1 and the tether addresses are reached through USB: the USB
    // set-up finds the phone there and puts it on Program.
    if (is_usb_flow_host(host) && _hooks.usb_setup) {
        _hooks.usb_setup();
        return;
    }
    const std::string key = host + ":" + std::to_string(*port);
    if (!sources.contains(key)) {
        // Any port out of the TCP range fails its test the same way; one
        // that does not even fit the field is kept as -1.
        const bool fits = *port >= INT_MIN && *port <= INT_MAX;
        const int stored = fits ? static_cast<int>(*port) : -1;
        sources.append(make_source(key, "Manual " + host, host, stored));
    }
    _tiles_changed();
    cut_key(key);
}

// --- hotkeys ----------------------------------------------------------------------

void Switcher::dispatch_hotkey(const std::string& action) {
    if (action == "pgm_selected") {
        if (!selected_key.empty() && sources.contains(selected_key)) {
            cut_key(selected_key);
        } else {
            _status_line("Select a phone tile first");
        }
        return;
    }
    if (action == "pgm_prev" || action == "pgm_next") {
        // Program steps through the connected sources in registry order
        // (the order they were added, not the tiles' order by name).
        std::vector<std::string> live;
        for (const std::string& k : sources.keys()) {
            if (sources.find(k)->connected) live.push_back(k);
        }
        if (live.empty()) {
            _status_line("No connected phones");
            return;
        }
        const auto here = std::find(live.begin(), live.end(), pgm_key->get());
        if (here == live.end()) {
            cut_key(live.front());
            return;
        }
        const std::size_t i = static_cast<std::size_t>(here - live.begin());
        const std::size_t n = live.size();
        cut_key(live[action == "pgm_next" ? (i + 1) % n : (i + n - 1) % n]);
        return;
    }
    if (action == "connect_selected" || action == "disconnect_selected") {
        if (selected_key.empty() || !sources.contains(selected_key)) return;
        if (action == "connect_selected") {
            connect_key(selected_key);
        } else {
            disconnect_key(selected_key);
        }
        return;
    }
    const std::string key = pgm_key->get();
    if (key.empty() || !sources.contains(key)) {
        _status_line("Hotkey needs a Program phone");
        return;
    }
    cmd(action);
}

// --- commands ---------------------------------------------------------------------

std::shared_ptr<ControlClient> Switcher::pgm_control() const {
    const std::string key = pgm_key->get();
    if (key.empty()) return nullptr;
    PhoneSourcePtr src = sources.find(key);
    return src ? src->control : nullptr;
}

std::string command_outcome_text(const ControlResult& result) {
    if (!result.ok) return "Control · " + result.message;
    const auto ok = result.reply.find("ok");
    if (ok != result.reply.end() && ok->is_boolean() && ok->get<bool>()) return {};
    const auto error = result.reply.find("error");
    if (error != result.reply.end() && error->is_string() && !error->get<std::string>().empty()) {
        return "Control · " + error->get<std::string>();
    }
    return "Control · refused";
}

void Switcher::cmd(const std::string& name, const nlohmann::ordered_json& args, RequestKind kind) {
    const std::string key = pgm_key->get();
    PhoneSourcePtr src = key.empty() ? nullptr : sources.find(key);
    if (!src) {
        _status_line("Send a source To Program first");
        return;
    }
    // A phone whose control channel never came about at the connect (its
    // hello was refused, or it was not answering then) gets another try
    // before the command, so a phone that came back is reached again.
    if (src->connected && !src->control->is_connected()) _queue_control_connect(src, src->conn, {});
    const QueueOutcome queued =
        src->control_worker->request(name, args, kind, [this, post = _hooks.post](const ControlResult& r) {
            // A phone that says no is shown like a failure: the operator
            // must not believe a refused command worked.
            std::string text = command_outcome_text(r);
            if (!text.empty() && post) post([this, text] { _status_line(text); });
        });
    if (queued == QueueOutcome::full) _status_line("Control · busy");
}

bool Switcher::request(const std::string& name, const nlohmann::ordered_json& args, RequestKind kind,
                       std::function<void(const ControlResult&)> on_reply) {
    const std::string key = pgm_key->get();
    PhoneSourcePtr src = key.empty() ? nullptr : sources.find(key);
    if (!src) return false;
    const QueueOutcome queued = src->control_worker->request(
        name, args, kind,
        [this, key, post = _hooks.post, on_reply = std::move(on_reply)](const ControlResult& r) {
            if (!post) return;
            post([this, key, on_reply, r] {
                if (pgm_key->is(key) && on_reply) on_reply(r);
            });
        });
    return queued == QueueOutcome::queued || queued == QueueOutcome::merged;
}

}  // namespace qv
