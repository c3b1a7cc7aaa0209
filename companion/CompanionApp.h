#pragma once
// The application object: owns the window, every UI value, the source
// registry with the Program and selected keys, and the long-lived
// components. It builds and starts them in a fixed order, offers the ways
// in which other threads hand work to the UI thread, and shuts everything
// down in a fixed order when the window closes or the tray says "Quit".
//
// Threads: everything here runs on the UI thread (the main thread), except
// _safe_after, set_status and set_audio_status, which any thread may call.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "audio_out/VirtualMicControl.h"
#include "companion/Observable.h"
#include "companion/StatusHistory.h"
#include "companion/StatusHistoryPopup.h"
#include "companion/TrayFacility.h"
#include "companion/hotkeys/HotkeyController.h"
#include "companion/sidebar/AudioModel.h"
#include "companion/sidebar/CameraControl.h"
#include "companion/sidebar/CameraModel.h"
#include "companion/sidebar/ManualModel.h"
#include "companion/sidebar/StudioBanks.h"
#include "companion/sidebar/StudioModel.h"
#include "companion/switcher/SourceDiscovery.h"
#include "companion/switcher/Switcher.h"
#include "companion/switcher/UsbFlows.h"
#include "hotkeys/GamepadPoller.h"
#include "hotkeys/HotkeyStore.h"
#include "softcam_feeder/CameraChoice.h"

class QTimer;

namespace qv {

class MainWindow;
class AudioBackend;
class AudioRouter;
class PreviewPane;
class SoftcamOutput;
class UiPoster;
class VirtualMicControl;
class VirtualMicPlayer;

// What the app takes from its surroundings; the defaults are the real
// ones, tests hand in fakes and shorter time-outs.
struct AppPlatform {
    std::shared_ptr<TrayFacility> tray;   // null: the desktop's own tray
    std::string softcam_dir;              // empty: the executable's directory
    std::shared_ptr<AudioBackend> audio;  // null: PortAudio
    SwitcherOptions switcher_options;
    // The camera output (--camera): Auto takes PipeWire where it answers.
    CameraKind camera = CameraKind::Auto;
    // The control-state poll: its first run and its period; a period of 0
    // leaves it off (tests that read a phone's exact request lines).
    int poll_first_ms = 2000;
    int poll_interval_ms = 3000;
    // Where the hotkeys file lives; empty: the user's home directory.
    std::filesystem::path home;
    // The gamepads; empty: the real ones (SDL, where the build has it).
    std::function<std::unique_ptr<GamepadInput>()> gamepad_input;
    // Discovery. An app made in process (tests, benchmarks) listens for
    // beacons on a free loopback port and neither sweeps networks nor
    // browses mDNS unless it is handed more; main() hands it the real
    // options (beacons on UDP 8799, mDNS, scans unless --no-scan).
    DiscoveryOptions discovery = embedded_discovery_options();

    static DiscoveryOptions embedded_discovery_options();
    static DiscoveryOptions real_discovery_options(bool scan);
    // The USB flows: an app made in process probes no tether address;
    // main() hands it the real options.
    UsbFlowOptions usb = embedded_usb_options();
    static UsbFlowOptions embedded_usb_options();
    // --stats: every this many seconds one line of figures per source on
    // standard error; 0: none.
    double stats_every_s = 0;
};

class CompanionApp : public QObject {
public:
    CompanionApp(const std::string& host, int port, bool virtual_cam, bool skip_adb = false,
                 AppPlatform platform = {});
    ~CompanionApp() override;

    // Runs the UI event loop until the main window has been destroyed.
    void run();

    // Sources named on the command line: each of `extra` is added and
    // connected, then `program` is added and cut to Program, right after
    // the window first shows.
    void add_startup_sources(std::vector<std::pair<std::string, int>> extra,
                             std::optional<std::pair<std::string, int>> program);

    // Any thread. Dropped once closing has begun or the loop has ended.
    void _safe_after(std::function<void()> fn);
    void set_status(const std::string& msg);
    void set_audio_status(const std::string& msg);

    void _setup_tray();
    void _show_window();
    void on_close();

    // --- UI values ------------------------------------------------------
    // The sidebar's sections keep theirs in plain models; the app owns the
    // models and names their values as the rest of the system knows them.
    ManualModel manual;
    AudioModel audio;
    CameraModel camera;
    StudioModel studio;

    Observable<std::string>& host_var = manual.host_var;
    Observable<std::string>& port_var = manual.port_var;
    Observable<std::string> status_var{"Starting…"};
    // Every text of the status line, with its time and source.
    StatusHistory status_history;
    Observable<std::string>& audio_status_var = audio.audio_status_var;
    Observable<std::string> pgm_var{"PGM · none"};
    Observable<std::string>& mic_device_var = audio.mic_device_var;
    Observable<std::string>& bank_var = studio.bank_var;

    Observable<double>& zoom = camera.zoom;
    Observable<int>& iso = camera.iso;
    Observable<int>& wb = camera.wb;
    Observable<double>& focus = camera.focus;
    Observable<std::string>& shutter_label = camera.shutter_label;
    Observable<bool>& torch = camera.torch;
    Observable<bool>& ae = camera.ae;
    Observable<bool>& awb = camera.awb;
    Observable<bool>& af = camera.af;

private:
    AppPlatform _platform;
    std::shared_ptr<UiPoster> _poster;

public:
    // --- state ------------------------------------------------------------
    MainWindow* root = nullptr;                 // owned; destroyed by on_close
    std::shared_ptr<AudioRouter> audio_router;  // the microphone thread holds it too
    std::shared_ptr<SoftcamOutput> softcam;     // decode threads hold it too
    // The microphone: the current player `vmic` (none until construction
    // step 12), its replacement and the playback device list.
    std::unique_ptr<VirtualMicControl> mic;
    VirtualMicPlayer* vmic() const;
    // The switcher keeps the registry, Program and the selection; the app
    // owns it and forwards to it under the operations' own names.
    std::unique_ptr<Switcher> switcher;
    // Discovery: the browser and "Scan LAN", whose snapshots the switcher folds.
    std::unique_ptr<SourceDiscovery> discovery;
    std::shared_ptr<WebcamBrowser>& browser;
    // The "USB" set-up and the start-up adb refresh.
    std::unique_ptr<UsbFlows> usb_flows;
    SourceRegistry& sources;
    const std::shared_ptr<ProgramKey>& pgm_key;
    std::string& selected_key;
    // What the camera and studio sections do, over their models.
    std::unique_ptr<StudioBanks> studio_banks;
    std::unique_ptr<CameraControl> camera_control;
    bool _skip_adb = false;
    bool _virtual_cam = true;
    std::atomic<bool> _closing{false};
    std::map<std::string, std::string>& _bank_ids = studio.bank_ids;
    bool _layout_pending = false;
    std::unique_ptr<PreviewPane> previews;       // the Program view and the tiles
    QPointer<StatusHistoryPopup> history_popup;  // owned by the window; null once it is gone

    static QImage tray_icon_image();

    // --- sources and Program (UI thread), kept by the switcher --------------------
    void _select_source(const std::string& key) { switcher->select_source(key); }
    void _connect_key(const std::string& key) { switcher->connect_key(key); }
    void _disconnect_key(const std::string& key) { switcher->disconnect_key(key); }
    void _stop_source(const std::string& key) { switcher->stop_source(key); }
    void _cut_key(const std::string& key) { switcher->cut_key(key); }
    void _set_pgm(const std::string& key) { switcher->set_pgm(key); }
    void _connect_all() { switcher->connect_all(); }
    void _add_manual();
    std::string _add_manual_source(const std::string& host, int port) {
        return switcher->add_manual_source(host, port);
    }
    static bool _port_open(const std::string& host, int port, double timeout_s = 1.2) {
        return Switcher::port_open(host, port, timeout_s);
    }
    // A command to the Program phone, through its control worker.
    void _cmd(const std::string& name,
              const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
        switcher->cmd(name, args);
    }
    std::shared_ptr<ControlClient> _pgm_control() const { return switcher->pgm_control(); }

    // --- hotkeys (UI thread) -------------------------------------------------------
    std::unique_ptr<HotkeyStore> hotkeys;  // loaded at construction step 8
    std::unique_ptr<HotkeyController> hotkey_controller;
    std::unique_ptr<GamepadPoller> _gamepad;
    void _bind_global_hotkeys();
    void _on_pad_event(const PadEvent& event);
    void _dispatch_hotkey(const std::string& action) { switcher->dispatch_hotkey(action); }
    void _open_hotkeys();

    // --- camera control and studio banks (UI thread) ------------------------------
    void _sync_controls_from(const PhoneSourcePtr& src);
    void _poll_control_state();
    void _refresh_banks() { studio_banks->refresh_banks(); }
    void _apply_bank() { studio_banks->apply_bank(); }
    void _new_text_bank_dialog();
    // --- discovery (UI thread) ----------------------------------------------
    void _usb_setup() { usb_flows->usb_setup(); }
    void _refresh_adb_forward() { usb_flows->refresh_adb_forward(); }
    void _start_discovery() { discovery->start(); }
    void _scan_lan() { discovery->scan_lan(); }
    void _on_discovered(const std::vector<DiscoveredPhone>& phones) { switcher->on_discovered(phones); }
    // --- the microphone (UI thread), kept by `mic` -------------------------------
    void _refresh_mic_devices();
    void _restart_vmic();

    // --- tiles and previews (UI thread), kept by the preview pane -----------------
    void _rebuild_tiles();
    void _layout_canvases();
    void _on_root_configure();
    void _tick_previews();

    bool has_tray() const { return _tray_shown; }
    const std::shared_ptr<UiPoster>& poster() const { return _poster; }

private:
    SwitcherHooks _switcher_hooks();
    UsbFlowHooks _usb_flow_hooks();
    SourceDiscoveryHooks _discovery_hooks();
    VirtualMicHooks _mic_hooks();
    void _build_ui();
    void _build_sidebar(QWidget* parent);
    void _on_minimised();
    void _arm_startup_timers();
    void _post_direct(std::function<void()> fn);

    QPointer<MainWindow> _window;      // the window until it is really gone
    QTimer* _preview_timer = nullptr;  // owned by the app's QObject
    QTimer* _poll_timer = nullptr;     // likewise
    std::shared_ptr<TrayFacility> _tray;
    bool _tray_shown = false;
    bool _shutdown_done = false;
};

}  // namespace qv
