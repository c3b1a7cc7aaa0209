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
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion/Observable.h"
#include "companion/ProgramKey.h"
#include "companion/SourceRegistry.h"
#include "companion/TrayFacility.h"
#include "companion/DecodeLoop.h"
#include "zt6s/ControlClient.h"
#include "zt6s/ReceiverLoop.h"

class QComboBox;
class QFrame;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace qv {

class CenteringHost;
class MainWindow;
class AudioRouter;
class SoftcamOutput;
class SourceTile;
class UiPoster;

// What the app takes from its surroundings; the defaults are the real
// ones, tests hand in fakes.
struct AppPlatform {
    std::shared_ptr<TrayFacility> tray;  // null: the desktop's own tray
    std::string softcam_dir;             // empty: the executable's directory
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
    Observable<QString> host_var;
    Observable<QString> port_var;
    Observable<QString> status_var;
    Observable<QString> audio_status_var;
    Observable<QString> pgm_var;
    Observable<QString> mic_device_var;
    Observable<QString> bank_var;

    Observable<double> zoom;
    Observable<int> iso;
    Observable<int> wb;
    Observable<double> focus;
    Observable<QString> shutter_label;
    Observable<bool> torch;
    Observable<bool> ae;
    Observable<bool> awb;
    Observable<bool> af;

    // --- state ------------------------------------------------------------
    MainWindow* root = nullptr;  // owned; destroyed by on_close
    SourceRegistry sources;
    // Shared with the decode threads, which read it once per access unit.
    std::shared_ptr<ProgramKey> pgm_key = std::make_shared<ProgramKey>();
    std::string selected_key;
    std::map<std::string, SourceTile*> _tiles;  // widgets owned by tiles_grid
    std::shared_ptr<SoftcamOutput> softcam;      // decode threads hold it too
    std::shared_ptr<AudioRouter> audio_router;   // the microphone thread holds it too
    bool _skip_adb = false;
    bool _virtual_cam = true;
    std::atomic<bool> _closing{false};
    std::map<std::string, std::string> _bank_ids;
    QPixmap _pgm_photo;
    std::pair<int, int> _pgm_size{640, 360};
    std::pair<int, int> _tile_size{200, 112};
    int _tile_columns = 3;
    bool _layout_pending = false;
    int _tile_tick = 0;
    long long _pgm_shown_id = -1;
    QString _pgm_placeholder_shown;  // title of the placeholder on show, if any

    // --- widgets other parts reach ------------------------------------------
    CenteringHost* pgm_canvas_host = nullptr;
    QLabel* pgm_label = nullptr;
    QScrollArea* tiles_host = nullptr;
    QWidget* tiles_grid = nullptr;
    QComboBox* bank_combo = nullptr;
    QComboBox* mic_combo = nullptr;
    QFrame* top_bar = nullptr;
    QWidget* left_pane = nullptr;
    QFrame* program_panel = nullptr;
    QFrame* sources_panel = nullptr;
    QFrame* sidebar_container = nullptr;
    QWidget* sidebar_content = nullptr;

    static QImage tray_icon_image();

    // --- sources and Program (UI thread) --------------------------------------
    void _select_source(const std::string& key);
    void _connect_key(const std::string& key);
    void _disconnect_key(const std::string& key);
    void _stop_source(const std::string& key);
    void _cut_key(const std::string& key);
    void _set_pgm(const std::string& key);
    void _connect_all();
    void _add_manual();
    // Adds (or finds) the manual source for host:port; returns its key.
    std::string _add_manual_source(const std::string& host, int port);
    static bool _port_open(const std::string& host, int port, double timeout_s = 1.2);

    // --- tiles and previews (UI thread) ----------------------------------------
    void _rebuild_tiles();
    void _relayout_tile_grid();
    void _layout_canvases();
    void _on_root_configure();
    void _tick_previews();
    std::vector<std::string> _keys_by_name() const;
    void _show_pgm_placeholder(const QString& title);
    static inline const QString NO_PROGRAM_TITLE = QStringLiteral("No program");
    static inline const QString WAITING_TITLE = QStringLiteral("Waiting for video…");

    // Time-outs and rates, shortened by tests; the defaults are the real ones.
    double _port_test_timeout_s = 1.2;
    ReceiverOptions _receiver_options;
    ControlOptions _control_options;
    DecodeLoopTiming _decode_timing;

    bool has_tray() const { return _tray_shown; }
    const std::shared_ptr<UiPoster>& poster() const { return _poster; }

private:
    void _build_ui();
    void _build_sidebar(QWidget* parent);
    void _build_camera_rows(QVBoxLayout* v);
    void _build_studio_rows(QVBoxLayout* v);
    void _build_audio_rows(QVBoxLayout* v);
    void _build_manual_rows(QVBoxLayout* v);
    void _slider(QVBoxLayout* v, const QString& label, Observable<double>& var, double lo, double hi,
                 std::function<void()> handler);
    void _slider_with_auto(QVBoxLayout* v, const QString& label, Observable<int>& var, double lo, double hi,
                           std::function<void()> handler, Observable<bool>& auto_var,
                           std::function<void()> auto_handler);
    void _slider_with_auto(QVBoxLayout* v, const QString& label, Observable<double>& var, double lo, double hi,
                           std::function<void()> handler, Observable<bool>& auto_var,
                           std::function<void()> auto_handler);
    void _shutter_row(QVBoxLayout* v);
    void _on_minimised();
    void _arm_startup_timers();
    void _post_direct(std::function<void()> fn);

    AppPlatform _platform;
    QPointer<MainWindow> _window;  // the window until it is really gone
    std::shared_ptr<UiPoster> _poster;
    std::shared_ptr<TrayFacility> _tray;
    bool _tray_shown = false;
    bool _shutdown_done = false;
};

}  // namespace qv
