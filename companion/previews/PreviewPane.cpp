#include "companion/previews/PreviewPane.h"

#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <algorithm>
#include <cctype>
#include <cmath>

#include "companion/PreviewLayout.h"
#include "companion/Widgets.h"
#include "companion/previews/PreviewImage.h"
#include "companion/previews/SourceTile.h"
#include "companion/switcher/ProgramKey.h"
#include "softcam_feeder/SoftcamOutput.h"

namespace qv {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Space kept around each tile in its grid cell. It belongs to the grid,
// not to the tile, so the tile's own frame stays as thin as it is drawn.
constexpr int TILE_CELL_PADDING = 6;

}  // namespace

PreviewPane::PreviewPane(PreviewWidgets widgets, const SourceRegistry& sources,
                         std::shared_ptr<const ProgramKey> pgm_key, SourceActions& actions,
                         std::shared_ptr<SoftcamOutput> softcam, std::shared_ptr<PreviewSizes> preview_sizes)
    : _w(widgets),
      _sources(sources),
      _pgm_key(std::move(pgm_key)),
      _actions(actions),
      _softcam(std::move(softcam)),
      _preview_sizes(preview_sizes ? std::move(preview_sizes) : std::make_shared<PreviewSizes>()) {
    _publish_sizes();
    if (auto* grid = qobject_cast<QGridLayout*>(_w.tiles_grid->layout())) {
        grid->setContentsMargins(TILE_CELL_PADDING, TILE_CELL_PADDING, TILE_CELL_PADDING, TILE_CELL_PADDING);
        grid->setSpacing(2 * TILE_CELL_PADDING);
    }
    _w.pgm_label->setFixedSize(_pgm_size.first, _pgm_size.second);
    show_pgm_placeholder(NO_PROGRAM_TITLE);
}

PreviewPane::~PreviewPane() = default;

std::vector<std::string> PreviewPane::keys_by_name() const {
    std::vector<std::string> keys = _sources.keys();
    std::vector<std::pair<std::string, std::string>> named;
    named.reserve(keys.size());
    for (auto& k : keys) named.emplace_back(lower(_sources.find(k)->name), k);
    // Stable: equal names keep registry order.
    std::stable_sort(named.begin(), named.end(), [](auto& a, auto& b) { return a.first < b.first; });
    keys.clear();
    for (auto& n : named) keys.push_back(n.second);
    return keys;
}

void PreviewPane::rebuild_tiles() {
    const std::vector<std::string> keys = keys_by_name();
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        if (!_sources.contains(it->first)) {
            it->second->hide();
            it->second->deleteLater();
            it = _tiles.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& k : keys) {
        auto it = _tiles.find(k);
        if (it == _tiles.end()) it = _tiles.emplace(k, new SourceTile(_w.tiles_grid, _actions, k)).first;
        it->second->refresh(true);
    }
    relayout_tile_grid();
}

void PreviewPane::relayout_tile_grid() {
    auto* grid = qobject_cast<QGridLayout*>(_w.tiles_grid->layout());
    if (!grid) return;
    const int columns = std::max(1, _tile_columns);
    const std::vector<std::string> keys = keys_by_name();
    for (auto& [k, tile] : _tiles) grid->removeWidget(tile);
    for (int c = 0; c < grid->columnCount(); ++c) grid->setColumnStretch(c, 0);
    int i = 0;
    for (const auto& k : keys) {
        auto it = _tiles.find(k);
        if (it != _tiles.end()) {
            grid->addWidget(it->second, i / columns, i % columns, Qt::AlignTop | Qt::AlignHCenter);
            it->second->show();
        }
        ++i;  // a key without a tile leaves its cell empty
    }
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
}

void PreviewPane::layout_canvases() {
    try {
        // Geometry still pending from earlier changes must settle first,
        // so the sizes read below are the ones on screen.
        if (_w.root && _w.root->layout()) _w.root->layout()->activate();
        const PixelSize pgm = program_view_size(_w.pgm_canvas_host->width(), _w.pgm_canvas_host->height());
        const bool resized = _pgm_size != std::make_pair(pgm.w, pgm.h);
        _pgm_size = {pgm.w, pgm.h};
        _w.pgm_label->setFixedSize(pgm.w, pgm.h);
        _w.pgm_canvas_host->recentre();
        // A card is cheap to draw again and would otherwise be cut off or
        // float in a corner until the next change of Program; a picture
        // waits for the next frame.
        if (resized && !_pgm_placeholder_shown.isEmpty()) show_pgm_placeholder(_pgm_placeholder_shown);

        const TileGridLayout g = tile_grid_layout(_w.tiles_host->width(), _w.tiles_host->height(),
                                                  static_cast<int>(_sources.size()));
        _tile_columns = g.columns;
        _tile_size = {g.tile.w, g.tile.h};
        _publish_sizes();
        for (auto& [k, tile] : _tiles) tile->set_preview_size(g.tile.w, g.tile.h);
        relayout_tile_grid();
    } catch (...) {
        // A widget going away mid-pass: the sizes stored so far stay.
    }
}

void PreviewPane::_publish_sizes() {
    _preview_sizes->set_tile({_tile_size.first, _tile_size.second});
    _preview_sizes->set_program_view({_pgm_size.first, _pgm_size.second});
}

void PreviewPane::show_pgm_placeholder(const QString& title) {
    const QString subtitle = title == NO_PROGRAM_TITLE ? QStringLiteral("Double-click a source")
                                                       : QStringLiteral("USB / Serve / keyframe");
    _pgm_photo = _placeholder(_pgm_size, title, subtitle);
    _pgm_placeholder_shown = title;
    // After a card, the next frame is drawn whatever its counter.
    _pgm_shown_id = -1;
    _w.pgm_label->setText({});
    _w.pgm_label->setPixmap(_pgm_photo);
}

void PreviewPane::tick_previews() {
    const auto start = std::chrono::steady_clock::now();
    if (_last_tick_start != std::chrono::steady_clock::time_point{}) {
        _stats.longest_gap_ms =
            std::max(_stats.longest_gap_ms,
                     std::chrono::duration<double, std::milli>(start - _last_tick_start).count());
    }
    _last_tick_start = start;
    _tick();
    const double cost =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++_stats.ticks;
    _stats.busy_ms += cost;
    _stats.longest_ms = std::max(_stats.longest_ms, cost);
    const auto step = static_cast<std::size_t>(cost / TickStats::COST_STEP_MS);
    ++_stats.cost_histogram[std::min(step, _stats.cost_histogram.size() - 1)];
}

double tick_cost_percentile_ms(const TickStats& stats, double p) {
    if (stats.ticks <= 0) return 0;
    const auto wanted = static_cast<long long>(std::ceil(std::clamp(p, 0.0, 1.0) * stats.ticks));
    long long seen = 0;
    for (std::size_t i = 0; i < stats.cost_histogram.size(); ++i) {
        seen += stats.cost_histogram[i];
        if (seen >= std::max(1LL, wanted)) {
            return std::min(stats.longest_ms, (i + 1) * TickStats::COST_STEP_MS);
        }
    }
    return stats.longest_ms;
}

void PreviewPane::_tick() {
    // The previews were made by the decode threads at the sizes shown:
    // the tick only puts new ones up.
    PhoneSource::Previews pv;
    bool have_picture = false;
    const std::string pk = _pgm_key->get();
    if (!pk.empty()) {
        if (PhoneSourcePtr src = _sources.find(pk)) {
            pv = src->previews();
            have_picture = pv.tile || pv.program_view;
        }
    }
    ++_tile_tick;

    if (have_picture) {
        // A source just cut to Program brings its Program-view picture with
        // its next previews; until then the view keeps what it shows.
        if (_tile_tick % 3 == 0 && pv.id != _pgm_shown_id && pv.program_view) {
            _pgm_shown_id = pv.id;
            QPixmap img = preview_pixmap(pv.program_view);
            if (!img.isNull() && img.size() != QSize(_pgm_size.first, _pgm_size.second)) {
                img = img.scaled(_pgm_size.first, _pgm_size.second, Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
            }
            if (!img.isNull()) {
                _pgm_photo = img;
                _pgm_placeholder_shown.clear();
                _w.pgm_label->setText({});
                _w.pgm_label->setPixmap(_pgm_photo);
            }
        }
    } else if (pk.empty()) {
        if (_softcam) _softcam->clear_live();
        if (_pgm_placeholder_shown != NO_PROGRAM_TITLE) show_pgm_placeholder(NO_PROGRAM_TITLE);
    } else if (_tile_tick % 15 == 0) {
        show_pgm_placeholder(WAITING_TITLE);
    }

    if (_tile_tick % 2 == 0) {
        for (auto& [k, tile] : _tiles) {
            try {
                tile->set_preview_size(_tile_size.first, _tile_size.second);
                tile->refresh();
            } catch (...) {
            }
        }
    }
}

}  // namespace qv
