#pragma once
// The left pane's moving parts: the Program view and the grid of source
// tiles. It keeps the tile map in step with the registry, sizes the view
// and the tiles from the window's geometry (the layout pass), tells the
// decode threads those sizes, and on each preview tick puts up the
// previews they made at them. The widgets it fills are built with the
// window; it owns the tiles it makes.
//
// UI thread only. It shares with other threads each source's latest
// previews, read under the source's lock, and the preview sizes.
#include <QPixmap>
#include <QString>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "companion/switcher/PreviewSizes.h"
#include "companion/switcher/SourceActions.h"
#include "companion/switcher/SourceRegistry.h"

class QLabel;
class QScrollArea;
class QWidget;

namespace qv {

class CenteringHost;
class ProgramKey;
class SoftcamOutput;
class SourceTile;

struct PreviewWidgets {
    QWidget* root = nullptr;  // the main window, whose layout settles before a pass
    CenteringHost* pgm_canvas_host = nullptr;
    QLabel* pgm_label = nullptr;
    QScrollArea* tiles_host = nullptr;
    QWidget* tiles_grid = nullptr;  // the tiles' parent inside tiles_host
};

// How the preview tick has run: its count, its own cost and the longest
// time between two ticks (which grows with anything that holds the UI
// thread). Kept by the tick itself, for the operator's tools and tests.
struct TickStats {
    long long ticks = 0;
    double busy_ms = 0;         // time spent inside the ticks, in all
    double longest_ms = 0;      // the costliest tick
    double longest_gap_ms = 0;  // between the starts of two ticks in a row
    // The ticks' own costs in steps of COST_STEP_MS, for percentiles; the
    // last step also holds every costlier tick.
    static constexpr double COST_STEP_MS = 0.05;
    std::array<long long, 1024> cost_histogram{};
};

// The tick cost that a share `p` (0..1) of the counted ticks stayed within,
// to the histogram's step (longest_ms at most); 0 without ticks.
double tick_cost_percentile_ms(const TickStats& stats, double p);

class PreviewPane {
public:
    PreviewPane(PreviewWidgets widgets, const SourceRegistry& sources,
                std::shared_ptr<const ProgramKey> pgm_key, SourceActions& actions,
                std::shared_ptr<SoftcamOutput> softcam, std::shared_ptr<PreviewSizes> preview_sizes = {});
    ~PreviewPane();

    // The tile map follows the registry; every tile is redrawn by force and
    // re-gridded. The caller schedules the layout pass that follows.
    void rebuild_tiles();
    void relayout_tile_grid();
    // Sizes the Program view and the tiles from the current widget sizes.
    void layout_canvases();
    // One preview tick: the Program view every 3rd tick (when its frame is
    // new), the waiting card every 15th, the tiles every 2nd.
    void tick_previews();

    std::vector<std::string> keys_by_name() const;
    void show_pgm_placeholder(const QString& title);

    static inline const QString NO_PROGRAM_TITLE = QStringLiteral("No program");
    static inline const QString WAITING_TITLE = QStringLiteral("Waiting for video…");

    // Read by tests and by the layout arithmetic's callers.
    const std::map<std::string, SourceTile*>& tiles() const { return _tiles; }
    std::pair<int, int> pgm_size() const { return _pgm_size; }
    std::pair<int, int> tile_size() const { return _tile_size; }
    int tile_columns() const { return _tile_columns; }
    const QPixmap& pgm_photo() const { return _pgm_photo; }
    int tick_count() const { return _tile_tick; }
    const TickStats& tick_stats() const { return _stats; }
    void reset_tick_stats() {
        _stats = {};
        _last_tick_start = {};
    }

private:
    void _tick();
    void _publish_sizes();

    PreviewWidgets _w;
    const SourceRegistry& _sources;
    std::shared_ptr<const ProgramKey> _pgm_key;
    SourceActions& _actions;
    std::shared_ptr<SoftcamOutput> _softcam;
    std::shared_ptr<PreviewSizes> _preview_sizes;

    std::map<std::string, SourceTile*> _tiles;  // widgets owned by tiles_grid
    QPixmap _pgm_photo;
    std::pair<int, int> _pgm_size{640, 360};
    std::pair<int, int> _tile_size{200, 112};
    int _tile_columns = 3;
    int _tile_tick = 0;
    long long _pgm_shown_id = -1;
    QString _pgm_placeholder_shown;  // title of the card on show, if any
    TickStats _stats;
    std::chrono::steady_clock::time_point _last_tick_start{};
};

}  // namespace qv
