// Sources and Program: connecting, disconnecting, cutting, and the manual
// add. All on the UI thread; each connection's receiver and decode threads
// are started here and end by themselves once its stop event is set.
#include <QTimer>

#include "companion/CompanionApp.h"
#include "companion/DecodeLoop.h"
#include "companion/MonoClock.h"
#include "companion/UiPoster.h"
#include "net/TcpConnection.h"
#include "platform/Thread.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "zt6s/AudioBuffer.h"
#include "zt6s/AudioRouter.h"
#include "zt6s/ControlClient.h"
#include "zt6s/FrameBuffer.h"
#include "zt6s/ReceiverLoop.h"

namespace qv {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Whatever cmd throws ends here, so a failed request neither breaks off a connect or a cut halfway
// nor escapes into the decode loop, which gets this as a callback.
void ask_keyframe(ControlClient& control) {
    try {
        control.cmd("request_keyframe");
    } catch (...) {
    }
}

}  // namespace

// Tests the port with a real TCP connection that is dropped again at once. The timeout is cut to
// whole milliseconds: 0.25 s gives 250.
bool CompanionApp::_port_open(const std::string& host, int port, double timeout_s) {
    if (port < 1 || port > 65535) return false;
    auto r = TcpConnection::connect(host, port, std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000)));
    return r.ok;  // the connection closes as the result goes out of scope
}

// Goes from test to threads to control connection, and sets connected only at the end. The
// selection moves first, even when the key turns out to be unknown or the phone unreachable.
void CompanionApp::_connect_key(const std::string& key) {
    selected_key = key;
    PhoneSourcePtr src = sources.find(key);
    if (!src) return;
    // A live source returns before anything is replaced, so its running threads keep their queues
    // and stop event.
    if (src->connected) {
        status_var.set(QStringLiteral("Already live · ") + q(src->name));
        return;
    }
    // The test comes before the old stop event is set and the queues are replaced, so an
    // unreachable phone leaves those as they were.
    if (!_port_open(src->host, src->port, _port_test_timeout_s)) {
        src->status.set("unreachable");
        status_var.set(q(src->name) + QStringLiteral(" · nothing listening on ") + q(src->host) + ":" +
                       QString::number(src->port) +
                       QStringLiteral(". Phone: Experimental ON → Serve to Vorodivor ON · USB Debugging authorized "
                                      "(check `adb devices`)."));
        _rebuild_tiles();
        return;
    }

    // A connection of its own: stop event and queues. Threads of an earlier
    // connection see their own stop event set and never touch these.
    if (src->stop) src->stop->set();
    // Shared between the source and both threads: an earlier thread can still read its own event
    // after src->stop points to the new one.
    auto stop = std::make_shared<StopEvent>();
    src->stop = stop;
    src->buffer = std::make_shared<FrameBuffer>();
    src->audio = std::make_shared<AudioBuffer>();
    // The Program source's new audio queue is the one to play.
    if (pgm_key->is(key)) audio_router->set_active(src->audio);
    src->connect_mono = mono_now();
    {
        // Picture and counter are reset together under the lock that also guards the picture in
        // _stop_source, so the previews do not go on showing the last picture of the earlier
        // connection.
        std::lock_guard lk(src->latest_lock);
        src->latest_bgr.reset();
        src->frame_id = 0;
    }

    // The callback lives on in the receiver thread. With a weak reference it does not keep a
    // removed source alive, and its own copy of the poster lets it post without reading a member
    // of the app from that thread.
    std::weak_ptr<PhoneSource> weak = src;
    std::shared_ptr<UiPoster> poster = _poster;
    // Progress texts of this connection. The posted steps run only while
    // the app is open (see _safe_after), so they may use `this`.
    StatusCallback status_cb = [this, weak, poster](const std::string& msg) {
        auto s = weak.lock();
        if (!s) return;
        s->status.set(msg);
        poster->post_unless_closing([this] { _rebuild_tiles(); });
        // The source is looked up a second time because it may have gone between the posting and
        // the running of this step.
        poster->post_unless_closing([this, weak, msg] {
            if (auto s2 = weak.lock()) status_var.set(q(s2->name) + QStringLiteral(" · ") + q(msg));
        });
    };

    // Host, port and queues are copied out of the source here, so a later connect that gives the
    // source new queues does not change what this thread works on.
    start_background_thread("ZT6S-recv", [host = src->host, port = src->port, buffer = src->buffer,
                                          audio = src->audio, stop, status_cb, options = _receiver_options] {
        receiver_loop(host, port, buffer, audio, stop, status_cb, options);
    });

    DecodeLoopContext ctx;
    ctx.source = src;
    ctx.buffer = src->buffer;
    ctx.stop = stop;
    // Compares with the current Program key on each call, so a cut takes effect in the running
    // decode thread without restarting it.
    ctx.is_program = [pk = pgm_key, key] { return pk->is(key); };
    ctx.to_camera = [cam = softcam](BgrFramePtr f) { cam->set_live_frame(std::move(f)); };
    ctx.request_keyframe = [control = src->control] { ask_keyframe(*control); };
    ctx.post_rebuild_tiles = [this, poster] { poster->post_unless_closing([this] { _rebuild_tiles(); }); };
    ctx.post_status_line = [this, poster, weak](std::string text) {
        poster->post_unless_closing([this, weak, text] {
            if (auto s = weak.lock()) status_var.set(q(s->name) + QStringLiteral(" · ") + q(text));
        });
    };
    start_background_thread("ZT6S-decode",
                            [ctx = std::move(ctx), timing = _decode_timing] { _decode_loop(ctx, timing); });

    // A failed control connection is only reported as text. The video threads are already running,
    // and the source still counts as connected below.
    const NetResult c = src->control->connect(src->host, src->port);
    if (!c.ok) status_cb("stream… (" + c.message + ")");
    ask_keyframe(*src->control);

    src->connected = true;
    src->status.set("waiting for video…");
    _rebuild_tiles();
}

// The rebuild is needed even when _stop_source has just cleared Program and rebuilt the tiles:
// that one ran before the source was marked as disconnected.
void CompanionApp::_disconnect_key(const std::string& key) {
    _stop_source(key);
    _rebuild_tiles();
}

void CompanionApp::_stop_source(const std::string& key) {
    PhoneSourcePtr src = sources.find(key);
    if (!src) return;
    // Program is given up first, so camera and audio have let go of this source before its threads
    // are told to end.
    if (pgm_key->is(key)) _set_pgm({});
    if (src->stop) src->stop->set();
    src->control->close();
    src->connected = false;
    src->status.set("disconnected");
    std::lock_guard lk(src->latest_lock);
    src->latest_bgr.reset();
}

// Connecting comes first because it gives the source a new audio queue, and _set_pgm hands that
// queue to the router. The cut goes ahead even if the connect failed; a Program source without a
// picture shows the waiting card.
void CompanionApp::_cut_key(const std::string& key) {
    PhoneSourcePtr src = sources.find(key);
    if (!src) return;
    if (!src->connected) _connect_key(key);
    _set_pgm(key);
}

// An empty key and an unknown one both clear Program.
void CompanionApp::_set_pgm(const std::string& key) {
    PhoneSourcePtr src = key.empty() ? nullptr : sources.find(key);
    if (!src) {
        // The key is emptied before the camera is cleared, so a decode thread that asks from then
        // on is no longer told that it feeds Program.
        pgm_key->set({});
        audio_router->set_active(nullptr);
        softcam->clear_live();
        pgm_var.set(QStringLiteral("PGM · none"));
    } else {
        pgm_key->set(key);
        selected_key = key;
        audio_router->set_active(src->audio);
        pgm_var.set(QStringLiteral("PGM · ") + q(src->name));
        // A keyframe decodes without earlier frames, so the new Program need not wait for the next
        // regular one.
        ask_keyframe(*src->control);
    }
    _rebuild_tiles();
}

// Sources are tried one after another, and each attempt moves the selection, which ends on the
// last one tried.
void CompanionApp::_connect_all() {
    for (const std::string& key : sources.keys()) {
        PhoneSourcePtr src = sources.find(key);
        if (src && !src->connected) _connect_key(key);
    }
}

// The key is host and port joined, "phone" and 5000 giving "phone:5000", so adding the same
// address twice yields the one existing source.
std::string CompanionApp::_add_manual_source(const std::string& host, int port) {
    const std::string key = host + ":" + std::to_string(port);
    if (!sources.contains(key)) {
        auto src = std::make_shared<PhoneSource>(key, "Manual " + host, host, port);
        src->control = std::make_shared<ControlClient>(_control_options);
        sources.append(src);
    }
    return key;
}

void CompanionApp::add_startup_sources(std::vector<std::pair<std::string, int>> extra,
                                       std::optional<std::pair<std::string, int>> program) {
    // A zero timer puts this off until the event loop runs; the app may have begun to close by
    // then, hence the check. An address listed in both extra and program is one source, and the
    // cut does not connect it again if it is already live.
    QTimer::singleShot(0, this, [this, extra = std::move(extra), program = std::move(program)] {
        if (_closing.load()) return;
        for (const auto& [host, port] : extra) _connect_key(_add_manual_source(host, port));
        if (program) {
            const std::string key = _add_manual_source(program->first, program->second);
            _rebuild_tiles();
            _cut_key(key);
        }
        _rebuild_tiles();
    });
}

void CompanionApp::_add_manual() {
    const std::string host = host_var.get().trimmed().toStdString();
    bool ok = false;
    // " 5000 " is trimmed and accepted, while an empty field or "5000x" ends with "Bad port" and
    // adds nothing. The range is not tested here: 70000 parses, and _port_open is what refuses it.
    const int port = port_var.get().trimmed().toInt(&ok, 10);
    if (!ok) {
        status_var.set(QStringLiteral("Bad port"));
        return;
    }
    // Loopback and USB-tether addresses are handed to the USB flow once it
    // exists; until then they are added like any other address.
    const std::string key = _add_manual_source(host, port);
    _rebuild_tiles();
    _cut_key(key);
}

}  // namespace qv
