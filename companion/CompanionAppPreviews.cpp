// Tiles and previews: the tile map follows the registry, the layout pass
// sizes the Program view and the tiles from the window, and the preview
// tick redraws what changed. All on the UI thread.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cctype>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/PreviewImage.h"
#include "companion/PreviewLayout.h"
#include "companion/SourceTile.h"
#include "companion/Widgets.h"
#include "softcam_feeder/SoftcamOutput.h"

namespace qv {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

std::vector<std::string> CompanionApp::_keys_by_name() const {
    std::vector<std::string> keys = sources.keys();
    std::vector<std::pair<std::string, std::string>> named;
    named.reserve(keys.size());
    for (auto& k : keys) named.emplace_back(lower(sources.find(k)->name), k);
    // Stable: equal names keep registry order.
    std::stable_sort(named.begin(), named.end(), [](auto& a, auto& b) { return a.first < b.first; });
    keys.clear();
    for (auto& n : named) keys.push_back(n.second);
    return keys;
}

void CompanionApp::_select_source(const std::string& key) {
    selected_key = key;
    _rebuild_tiles();
}

void CompanionApp::_rebuild_tiles() {
    if (!tiles_grid) return;
    const std::vector<std::string> keys = _keys_by_name();
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        if (!sources.contains(it->first)) {
            it->second->hide();
            it->second->deleteLater();
            it = _tiles.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& k : keys) {
        auto it = _tiles.find(k);
        if (it == _tiles.end()) it = _tiles.emplace(k, new SourceTile(tiles_grid, *this, k)).first;
        it->second->refresh(true);
    }
    _relayout_tile_grid();
    QTimer::singleShot(50, this, [this] { _layout_canvases(); });
}

void CompanionApp::_relayout_tile_grid() {
    auto* grid = qobject_cast<QGridLayout*>(tiles_grid->layout());
    if (!grid) return;
    const int columns = std::max(1, _tile_columns);
    const std::vector<std::string> keys = _keys_by_name();
    for (auto& [k, tile] : _tiles) grid->removeWidget(tile);
    for (int c = 0; c < grid->columnCount(); ++c) grid->setColumnStretch(c, 0);
    int i = 0;
    for (const auto& k : keys) {
        auto it = _tiles.find(k);
        if (it != _tiles.end()) {
            it->second->setContentsMargins(6, 6, 6, 6);
            grid->addWidget(it->second, i / columns, i % columns, Qt::AlignTop | Qt::AlignHCenter);
            it->second->show();
        }
        ++i;  // a key without a tile leaves its cell empty
    }
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
}

void CompanionApp::_on_root_configure() {
    if (_closing.load() || _layout_pending) return;
    _layout_pending = true;
    QTimer::singleShot(80, this, [this] { _layout_canvases(); });
}

void CompanionApp::_layout_canvases() {
    _layout_pending = false;
    if (_closing.load() || !root) return;
    try {
        // Geometry still pending from earlier changes must settle first,
        // so the sizes read below are the ones on screen.
        if (root->layout()) root->layout()->activate();
        const PixelSize pgm = program_view_size(pgm_canvas_host->width(), pgm_canvas_host->height());
        const bool resized = _pgm_size != std::make_pair(pgm.w, pgm.h);
        _pgm_size = {pgm.w, pgm.h};
        pgm_label->setFixedSize(pgm.w, pgm.h);
        pgm_canvas_host->recentre();
        // A card is cheap to draw again and would otherwise be cut off or
        // float in a corner until the next change of Program; a picture
        // waits for the next frame.
        if (resized && !_pgm_placeholder_shown.isEmpty()) _show_pgm_placeholder(_pgm_placeholder_shown);

        const TileGridLayout g =
            tile_grid_layout(tiles_host->width(), tiles_host->height(), static_cast<int>(sources.size()));
        _tile_columns = g.columns;
        _tile_size = {g.tile.w, g.tile.h};
        for (auto& [k, tile] : _tiles) tile->set_preview_size(g.tile.w, g.tile.h);
        _relayout_tile_grid();
    } catch (...) {
        // A widget going away mid-pass: the sizes stored so far stay.
    }
}

void CompanionApp::_show_pgm_placeholder(const QString& title) {
    const QString subtitle =
        title == NO_PROGRAM_TITLE ? QStringLiteral("Double-click a source") : QStringLiteral("USB / Serve / keyframe");
    _pgm_photo = _placeholder(_pgm_size, title, subtitle);
    _pgm_placeholder_shown = title;
    // After a card, the next frame is drawn whatever its counter.
    _pgm_shown_id = -1;
    pgm_label->setText({});
    pgm_label->setPixmap(_pgm_photo);
}

void CompanionApp::_tick_previews() {
    if (_closing.load()) return;
    BgrFramePtr frame;
    long long frame_id = -1;
    const std::string pk = pgm_key->get();
    if (!pk.empty()) {
        if (PhoneSourcePtr src = sources.find(pk)) std::tie(frame, frame_id) = src->latest();
    }
    ++_tile_tick;

    if (frame) {
        if (_tile_tick % 3 == 0 && frame_id != _pgm_shown_id) {
            _pgm_shown_id = frame_id;
            QPixmap img = _bgr_to_preview_image(frame, _pgm_size);
            if (!img.isNull()) {
                _pgm_photo = img;
                _pgm_placeholder_shown.clear();
                pgm_label->setText({});
                pgm_label->setPixmap(_pgm_photo);
            }
        }
    } else if (pk.empty()) {
        if (softcam) softcam->clear_live();
        if (_pgm_placeholder_shown != NO_PROGRAM_TITLE) _show_pgm_placeholder(NO_PROGRAM_TITLE);
    } else if (_tile_tick % 15 == 0) {
        _show_pgm_placeholder(WAITING_TITLE);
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
    QTimer::singleShot(33, this, [this] { _tick_previews(); });
}

}  // namespace qv
