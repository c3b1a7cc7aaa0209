#include "companion/CompanionApp.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>

#include "audio_out/PipeWireMicBackend.h"
#include "audio_out/PortAudioBackend.h"
#include "companion/MainWindow.h"
#include "companion/Palette.h"
#include "companion/QtTray.h"
#include "companion/UiPoster.h"
#include "companion/previews/PreviewPane.h"
#include "companion/sidebar/TextBankDialog.h"
#include "platform/HomeDirectory.h"
#include "softcam_feeder/CameraChoice.h"
#include "softcam_feeder/PipeWireCamera.h"
#include "softcam_feeder/SoftcamFrames.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "zt6s/AudioRouter.h"

namespace qv {

namespace {

void apply_dark_appearance() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, QColor(BG));
    p.setColor(QPalette::WindowText, QColor(TEXT));
    p.setColor(QPalette::Base, QColor(SURFACE_2));
    p.setColor(QPalette::AlternateBase, QColor(SURFACE));
    p.setColor(QPalette::Text, QColor(TEXT));
    p.setColor(QPalette::Button, QColor(SURFACE_2));
    p.setColor(QPalette::ButtonText, QColor(TEXT));
    p.setColor(QPalette::Highlight, QColor(ACCENT_DIM));
    p.setColor(QPalette::HighlightedText, QColor(ON_DANGER));
    p.setColor(QPalette::ToolTipBase, QColor(SURFACE));
    p.setColor(QPalette::ToolTipText, QColor(TEXT));
    p.setColor(QPalette::PlaceholderText, QColor(MUTED));
    QApplication::setPalette(p);
}

// Operators who start the app from a terminal see every status text there.
void echo_to_stderr(const char* line_kind, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", line_kind, text.c_str());
    std::fflush(stderr);
}

}  // namespace

CompanionApp::CompanionApp(const std::string& host, int port, bool virtual_cam, bool skip_adb,
                           AppPlatform platform)
    : manual(host, port),
      _platform(std::move(platform)),
      _poster(UiPoster::create(this)),
      audio_router(std::make_shared<AudioRouter>()),
      softcam(std::make_shared<SoftcamOutput>(SOFTCAM_WIDTH, SOFTCAM_HEIGHT, SOFTCAM_FPS, virtual_cam)),
      mic(std::make_unique<VirtualMicControl>(
          audio_router, _mic_hooks(), _platform.audio ? _platform.audio : default_microphone_backend())),
      switcher(
          std::make_unique<Switcher>(audio_router, softcam, _switcher_hooks(), _platform.switcher_options)),
      discovery(std::make_unique<SourceDiscovery>(_discovery_hooks(), _platform.discovery)),
      browser(discovery->browser),
      usb_flows(std::make_unique<UsbFlows>(
          *switcher, [this] { return browser; }, _usb_flow_hooks(), _platform.usb)),
      sources(switcher->sources),
      pgm_key(switcher->pgm_key),
      selected_key(switcher->selected_key),
      studio_banks(std::make_unique<StudioBanks>(studio, *switcher)),
      camera_control(std::make_unique<CameraControl>(camera, *switcher, [this] { _refresh_banks(); })) {
    // 1. Dark appearance; the image library without its thread pool.
    apply_dark_appearance();
    run_image_library_on_calling_threads();

    // 2. The main window.
    root = new MainWindow;
    _window = root;
    root->setWindowTitle(QStringLiteral("Quillmarsh Vorodivor"));
    root->resize(1280, 720);
    root->setMinimumSize(1024, 640);
    root->setAutoFillBackground(true);
    {
        QPalette p = root->palette();
        p.setColor(QPalette::Window, QColor(BG));
        root->setPalette(p);
    }

    // 3.-5. UI values and state (made above, with the switcher and its
    // empty registry); the status lines are echoed to standard error from
    // here on.
    _skip_adb = skip_adb;
    _virtual_cam = virtual_cam;
    if (!_platform.softcam_dir.empty()) softcam->set_program_dir(_platform.softcam_dir);
    softcam->set_sink_opener(choose_camera_output(
        _platform.camera, real_camera_openers(_platform.softcam_dir), pipewire_camera_built()));
    status_var.subscribe([](const std::string& s) { echo_to_stderr("status", s); });
    status_var.subscribe(
        [this](const std::string& s) { status_history.add(s, switcher->source_named_in(s)); });
    if (_platform.stats_every_s > 0)
        switcher->monitor.on_figures(stats_printer(_platform.stats_every_s, [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        }));
    audio_status_var.subscribe([](const std::string& s) { echo_to_stderr("audio", s); });

    // 6. Every widget of the window.
    _build_ui();

    // 7. The window manager's close request runs the shutdown.
    root->on_close_request = [this] { on_close(); };
    root->on_minimised = [this] { _on_minimised(); };

    // 8. The hotkey bindings; a damaged file is kept aside and said so.
    hotkeys = std::make_unique<HotkeyStore>(
        HotkeyStore::load(_platform.home.empty() ? home_directory() : _platform.home));
    if (!hotkeys->load_message().empty()) status_var.set(hotkeys->load_message());
    HotkeyHooks hk;
    hk.dispatch = [this](const std::string& action) { _dispatch_hotkey(action); };
    hk.status_line = [this](const std::string& text) { status_var.set(text); };
    hotkey_controller = std::make_unique<HotkeyController>(*hotkeys, std::move(hk));

    // 9. Every key press of the application passes the hotkeys.
    _bind_global_hotkeys();

    // 10. The gamepads, read on their own thread; each event is posted to
    // the UI thread and handled there by whoever handles pad events then.
    _gamepad = std::make_unique<GamepadPoller>(
        [this](const PadEvent& e) { _post_direct([this, e] { _on_pad_event(e); }); },
        _platform.gamepad_input ? _platform.gamepad_input : GamepadPoller::InputFactory(open_gamepad_input));
    _gamepad->start();

    // 11. Virtual camera.
    if (virtual_cam) {
        softcam->start();
        status_var.set(softcam->status_text());
    }

    // 12. The microphone player, for the device box's text.
    _restart_vmic();

    // 13. Discovery: beacons, mDNS and the start-up scan.
    _start_discovery();

    // 14. Tray icon.
    _setup_tray();

    // 15. Geometry changes drive the layout pass.
    root->on_configure = [this] { _on_root_configure(); };

    // 16. Start-up timers.
    _arm_startup_timers();

    root->show();
}

CompanionApp::~CompanionApp() {
    // An app that goes without a close (tests, an exception at start-up)
    // still stops its sources and outputs, and takes its window along now
    // rather than leaving it to a loop that may never run again.
    on_close();
    delete _window.data();
}

void CompanionApp::run() {
    if (!root) return;
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(root, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
    QApplication::exec();
}

// --- posting ---------------------------------------------------------------

// The posted steps may capture `this`: they run only while the poster is
// open, and the app closes it before it goes away.
void CompanionApp::_safe_after(std::function<void()> fn) { _poster->post_unless_closing(std::move(fn)); }

void CompanionApp::set_status(const std::string& msg) {
    _poster->post_unless_closing([this, msg] { status_var.set(msg); });
}

void CompanionApp::set_audio_status(const std::string& msg) {
    _poster->post_unless_closing([this, msg] { audio_status_var.set(msg); });
}

void CompanionApp::_post_direct(std::function<void()> fn) { _poster->post(std::move(fn)); }

SwitcherHooks CompanionApp::_switcher_hooks() {
    SwitcherHooks h;
    h.post = [poster = _poster](std::function<void()> step) { poster->post_unless_closing(std::move(step)); };
    h.status_line = [this](const std::string& text) { status_var.set(text); };
    h.program_badge = [this](const std::string& text) { pgm_var.set(text); };
    h.tiles_changed = [this] { _rebuild_tiles(); };
    h.program_changed = [this](const PhoneSourcePtr& src) { _sync_controls_from(src); };
    h.usb_setup = [this] { _usb_setup(); };
    return h;
}

UsbFlowHooks CompanionApp::_usb_flow_hooks() {
    UsbFlowHooks h;
    h.post = [poster = _poster](std::function<void()> step) { poster->post_unless_closing(std::move(step)); };
    h.post_direct = [poster = _poster](std::function<void()> step) { poster->post(std::move(step)); };
    h.port_text = [this] { return port_var.get(); };
    h.set_port_text = [this](const std::string& t) { port_var.set(t); };
    h.set_fields = [this](const std::string& host, const std::string& port) {
        host_var.set(host);
        port_var.set(port);
    };
    h.status_text = [this] { return status_var.get(); };
    h.status_line = [this](const std::string& text) { status_var.set(text); };
    h.rebuild_tiles = [this] { _rebuild_tiles(); };
    return h;
}

SourceDiscoveryHooks CompanionApp::_discovery_hooks() {
    SourceDiscoveryHooks h;
    h.post_direct = [poster = _poster](std::function<void()> step) { poster->post(std::move(step)); };
    h.status_line = [this](const std::string& text) { status_var.set(text); };
    h.on_discovered = [this](const std::vector<DiscoveredPhone>& phones) { _on_discovered(phones); };
    h.rebuild_tiles = [this] { _rebuild_tiles(); };
    return h;
}

DiscoveryOptions AppPlatform::embedded_discovery_options() {
    DiscoveryOptions o;
    o.beacon_address = "127.0.0.1";
    o.beacon_port = 0;
    o.scan = false;
    o.mdns = false;
    o.usb.tether = false;  // the tether addresses are off this machine
    return o;
}

DiscoveryOptions AppPlatform::real_discovery_options(bool scan) {
    DiscoveryOptions o;
    o.scan = scan;
    // Without scans, start-up touches no address off this machine: the USB
    // scan looks at loopback (adb) only; the operator's "USB" still tries
    // the tether addresses.
    o.usb.tether = scan;
    return o;
}

UsbFlowOptions AppPlatform::embedded_usb_options() {
    UsbFlowOptions o;
    o.routes.tether = false;
    return o;
}

VirtualMicHooks CompanionApp::_mic_hooks() {
    VirtualMicHooks h;
    h.post = [poster = _poster](std::function<void()> step) { poster->post_unless_closing(std::move(step)); };
    // As set_audio_status, but safe to call from a player thread that
    // outlives the app: it holds the poster, which drops the step once closed.
    h.audio_status = [poster = _poster, this](const std::string& msg) {
        poster->post_unless_closing([this, msg] { audio_status_var.set(msg); });
    };
    h.device_text = [this] { return mic_device_var.get(); };
    h.show_devices = [this](const std::vector<std::string>& entries, const std::string& text) {
        audio.mic_devices.set(entries);
        mic_device_var.set(text);
    };
    return h;
}

// --- the microphone --------------------------------------------------------------

VirtualMicPlayer* CompanionApp::vmic() const { return mic->vmic(); }
void CompanionApp::_refresh_mic_devices() { mic->refresh_devices(); }
void CompanionApp::_restart_vmic() { mic->restart(mic_device_var.get()); }

// --- sources -----------------------------------------------------------------

void CompanionApp::_add_manual() { switcher->add_manual(host_var.get(), port_var.get()); }

void CompanionApp::add_startup_sources(std::vector<std::pair<std::string, int>> extra,
                                       std::optional<std::pair<std::string, int>> program) {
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

// --- tiles and previews --------------------------------------------------------

void CompanionApp::_rebuild_tiles() {
    if (!previews) return;
    previews->rebuild_tiles();
    QTimer::singleShot(50, this, [this] { _layout_canvases(); });
}

void CompanionApp::_on_root_configure() {
    if (_closing.load() || _layout_pending) return;
    _layout_pending = true;
    QTimer::singleShot(80, this, [this] { _layout_canvases(); });
}

void CompanionApp::_layout_canvases() {
    _layout_pending = false;
    if (_closing.load() || !root || !previews) return;
    previews->layout_canvases();
}

void CompanionApp::_tick_previews() {
    if (_closing.load()) {
        if (_preview_timer) _preview_timer->stop();
        return;
    }
    if (previews) previews->tick_previews();
}

// --- hotkeys -----------------------------------------------------------------

void CompanionApp::_bind_global_hotkeys() { hotkey_controller->bind_global_hotkeys(); }

void CompanionApp::_on_pad_event(const PadEvent& event) {
    if (_closing.load() || !hotkey_controller) return;
    hotkey_controller->on_pad_event(event);
}

void CompanionApp::_open_hotkeys() { hotkey_controller->open_hotkeys(root); }

// --- camera control and studio banks ---------------------------------------------

void CompanionApp::_sync_controls_from(const PhoneSourcePtr& src) {
    if (src) camera_control->sync_controls_from(src->control->state());
}

void CompanionApp::_poll_control_state() {
    if (_closing.load()) {
        if (_poll_timer) _poll_timer->stop();
        return;
    }
    camera_control->poll_control_state();
}

void CompanionApp::_new_text_bank_dialog() {
    if (!_pgm_control()) {
        status_var.set("Send a source To Program first");
        return;
    }
    auto* dialog =
        new TextBankDialog(root, [this](const std::string& name, const std::string& title,
                                        const std::string& subtitle, bool cue, std::function<void()> done) {
            studio_banks->save_text_bank(name, title, subtitle, cue, std::move(done));
        });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// --- timers ------------------------------------------------------------------

void CompanionApp::_arm_startup_timers() {
    // The tick keeps its own rate: the next one is due 33 ms after this one
    // began, not 33 ms after it ended, so the work a tick does never slows
    // the ticks down (a tick that runs long is followed at once).
    _preview_timer = new QTimer(this);
    _preview_timer->setTimerType(Qt::PreciseTimer);
    _preview_timer->setInterval(33);
    QObject::connect(_preview_timer, &QTimer::timeout, this, [this] { _tick_previews(); });
    QTimer::singleShot(40, this, [this] {
        _tick_previews();
        if (!_closing.load()) _preview_timer->start();
    });
    QTimer::singleShot(200, this, [this] { _layout_canvases(); });
    // One adb refresh shortly after start-up, unless adb is switched off.
    if (!_skip_adb) {
        QTimer::singleShot(300, this, [this] {
            if (!_closing.load()) _refresh_adb_forward();
        });
    }
    // The control-state poll: first after 2 s, then every 3 s.
    if (_platform.poll_interval_ms > 0) {
        _poll_timer = new QTimer(this);
        _poll_timer->setInterval(_platform.poll_interval_ms);
        QObject::connect(_poll_timer, &QTimer::timeout, this, [this] { _poll_control_state(); });
        QTimer::singleShot(_platform.poll_first_ms, this, [this] {
            _poll_control_state();
            if (!_closing.load()) _poll_timer->start();
        });
    }
}

// --- tray --------------------------------------------------------------------

QImage CompanionApp::tray_icon_image() {
    QImage img(64, 64, QImage::Format_RGB888);
    const QColor bg(14, 16, 20), accent(47, 158, 143);
    img.fill(bg);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    // Boxes (10,10)-(54,54) and (22,22)-(42,42), both corners inclusive.
    p.setBrush(accent);
    p.drawEllipse(QRect(QPoint(10, 10), QPoint(54, 54)));
    p.setBrush(bg);
    p.drawEllipse(QRect(QPoint(22, 22), QPoint(42, 42)));
    return img;
}

void CompanionApp::_setup_tray() {
    _tray = _platform.tray ? _platform.tray : std::make_shared<QtTray>();
    if (!_tray->available()) {
        _tray.reset();
        return;
    }
    // The entries may fire on the tray's own thread: they only post.
    _tray->show(
        QStringLiteral("Quillmarsh"), tray_icon_image(), QStringLiteral("Quillmarsh Vorodivor"),
        [this] { _post_direct([this] { _show_window(); }); },
        [this] { _post_direct([this] { on_close(); }); });
    _tray_shown = true;
}

void CompanionApp::_on_minimised() {
    // Only with a tray icon: it is then the way back, so the window leaves
    // the task bar. Deferred, because hiding inside the state change itself
    // confuses some window managers.
    if (!_tray_shown) return;
    QTimer::singleShot(0, root, [w = QPointer<MainWindow>(root)] {
        if (w && w->isMinimized()) w->hide();
    });
}

void CompanionApp::_show_window() {
    if (!root) return;
    root->setWindowState((root->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    root->show();
    root->raise();
    root->activateWindow();
    root->setFocus(Qt::ActiveWindowFocusReason);
}

// --- shutdown ------------------------------------------------------------------

void CompanionApp::on_close() {
    if (_shutdown_done) return;
    _shutdown_done = true;
    // 1. From here on, posts from other threads are dropped.
    _closing.store(true);
    _poster->begin_closing();
    // 2. The gamepad poller; a failure must not stop the shutdown.
    if (_gamepad) {
        try {
            _gamepad->stop();
        } catch (...) {
        }
    }
    // 3. Every source, in registry order; Program is cleared first.
    switcher->stop_all();
    // 4. The microphone player: waits up to 1.5 s for its thread.
    mic->stop();
    // 5. Virtual camera: waits for its thread, then releases the camera.
    if (softcam) softcam->stop();
    // 6. Discovery.
    discovery->stop();
    // 7. Tray icon; a failure must not stop the shutdown.
    if (_tray) {
        try {
            _tray->hide();
        } catch (...) {
        }
    }
    // 8. The window goes last; steps still queued for it are discarded.
    _poster->close();
    if (root) {
        root->deleteLater();
        root = nullptr;
    }
}

}  // namespace qv
