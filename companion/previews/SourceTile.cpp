/*
 * Draws one source as a tile (picture, badges, two text lines) and turns mouse input on it into
 * calls on SourceActions. The preview tick calls refresh(), which looks the source up by key, then
 * updates border, badges, texts and picture, each compared with what was last shown so that an
 * unchanged part costs little. set_preview_size() changes the box that later refreshes draw into.
 * Clicks on the picture area arrive through an event filter, those on the rest of the tile through
 * the tile's own mouse handlers. The tile holds no source between calls, only its key.
 */
#include "companion/previews/SourceTile.h"

#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "companion/Palette.h"
#include "companion/Widgets.h"
#include "companion/previews/PreviewImage.h"

namespace qv {

namespace {

// The style sheet wants the vertical padding first, so pad_v fills %3 and pad_h fills %4: the
// arguments 10, 6, 2 give "padding: 2px 6px".
QLabel* badge(QWidget* parent, int px, int pad_h, int pad_v) {
    auto* b = new QLabel(parent);
    b->setFont(brand_font(px, true));
    b->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: %3px %4px; }")
            .arg(TEXT, TILE_BADGE_BG)
            .arg(pad_v)
            .arg(pad_h));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

// The child widgets have Qt parents and are deleted with the tile. `actions` is kept by reference
// and must outlive it.
SourceTile::SourceTile(QWidget* parent, SourceActions& actions, std::string key_)
    : QFrame(parent), key(std::move(key_)), _actions(actions) {
    setObjectName(QStringLiteral("tile"));
    setStyleSheet(
        QStringLiteral("QFrame#tile { background: %1; border: none; border-radius: 0px; }").arg(BG));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    video_host = new QFrame(this);
    video_host->setObjectName(QStringLiteral("video_host"));
    // Needs video_host, which it styles, so it cannot come before the frame is made.
    _set_border(BORDER, 2);
    auto* inner = new QVBoxLayout(video_host);
    inner->setContentsMargins(0, 0, 0, 0);
    preview = new QLabel(video_host);
    preview->setFixedSize(_tw, _th);
    preview->setCursor(Qt::PointingHandCursor);
    preview->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    inner->addWidget(preview);
    outer->addWidget(video_host);
    // Two small lines under the picture: what the source is doing, then its
    // figures. Their font stays readable at the smallest tile.
    subtitle = make_label({}, theme_font(10), MUTED, this);
    subtitle->setObjectName(QStringLiteral("tile_subtitle"));
    subtitle->setFixedWidth(_tw);
    outer->addWidget(subtitle);
    figures = make_label({}, theme_font(9), MUTED, this);
    figures->setObjectName(QStringLiteral("tile_figures"));
    figures->setFixedWidth(_tw);
    outer->addWidget(figures);
    outer->setSpacing(2);
    // The badges and the "NO SIGNAL" label are in no layout: they float over the picture, and
    // _place_badges() positions them by hand.
    tag_badge = badge(video_host, 10, 6, 2);
    name_badge = badge(video_host, 11, 8, 3);
    no_signal = new QLabel(QStringLiteral("NO SIGNAL"), video_host);
    no_signal->setObjectName(QStringLiteral("tile_no_signal"));
    no_signal->setFont(brand_font(13, true));
    no_signal->setStyleSheet(
        QStringLiteral(
            "QLabel { color: %1; background: rgba(0, 0, 0, 170); border-radius: 4px; padding: 3px 8px; }")
            .arg(DANGER));
    no_signal->hide();
    // These widgets cover the picture area and would get the mouse events before the tile does.
    // The filter also needs video_host for its resize events.
    for (QWidget* w :
         {static_cast<QWidget*>(preview), static_cast<QWidget*>(tag_badge), static_cast<QWidget*>(name_badge),
          static_cast<QWidget*>(video_host), static_cast<QWidget*>(no_signal)}) {
        w->installEventFilter(this);
    }
}

// The colour is compared and stored as a pointer, not as text, so pass constants that live as long
// as the program, as refresh() does with the palette's.
void SourceTile::_set_border(const char* colour, int width) {
    // Called on every refresh: the style is only built when the role changed.
    if (colour == _border_colour && width == _border_width) return;
    _border_colour = colour;
    _border_width = width;
    video_host->setStyleSheet(
        QStringLiteral("QFrame#video_host { background: %1; border: %2px solid %3; border-radius: 8px; }")
            .arg(SURFACE)
            .arg(width)
            .arg(colour));
}

// Sizes below the minimum are raised to it before the comparison, so a caller that keeps asking
// for a too small size causes no work after the first time. The picture itself is not redrawn
// here; that is left to refresh().
void SourceTile::set_preview_size(int tw, int th) {
    tw = std::max(TILE_W_MIN, tw);
    th = std::max(TILE_H_MIN, th);
    if (tw == _tw && th == _th) return;
    _tw = tw;
    _th = th;
    preview->setFixedSize(_tw, _th);
    subtitle->setFixedWidth(_tw);
    figures->setFixedWidth(_tw);
    _subtitle_full = QString();  // elided anew for the new width
}

// Positions are shares of the host's size, cut to whole pixels. In a host of 204 by 116 the tag
// goes to (6, 4), and a name badge 20 high to (6, 91), since 116 * 0.96 gives 111 for its bottom
// edge. The labels are fitted to their texts first because their sizes enter the sums.
void SourceTile::_place_badges() {
    const int w = video_host->width(), h = video_host->height();
    tag_badge->adjustSize();
    name_badge->adjustSize();
    tag_badge->move(static_cast<int>(w * 0.03), static_cast<int>(h * 0.04));
    name_badge->move(static_cast<int>(w * 0.03), static_cast<int>(h * 0.96) - name_badge->height());
    no_signal->adjustSize();
    no_signal->move((w - no_signal->width()) / 2, (h - no_signal->height()) / 2);
    // Keeps the floating labels above the preview label, which fills the same frame.
    tag_badge->raise();
    name_badge->raise();
    no_signal->raise();
}

void SourceTile::_refresh_texts(const PhoneSource& src, const SourceHealth& health) {
    // What the source is doing first, then its own last words.
    const std::string state = health_text(health);
    // An unreachable source's own words are the remedy the status line gave.
    const std::string status = health.signal == SignalState::unreachable && !src.unreachable_text.empty()
                                   ? src.unreachable_text
                                   : src.status.get();
    // A status that is empty or repeats the state is left out, and the separator is only put
    // between two texts, so the line never starts with it.
    std::string line = state;
    if (!status.empty() && status != state) line += (line.empty() ? "" : " · ") + status;
    const QString full = QString::fromStdString(line);
    if (full != _subtitle_full) {
        // The full text is remembered, not the elided one: comparing with the shortened text would
        // find a difference on each refresh of a long line.
        _subtitle_full = full;
        subtitle->setText(subtitle->fontMetrics().elidedText(full, Qt::ElideRight, _tw));
        const QString tip = QString::fromStdString(src.name) + QStringLiteral("\n") + full;
        for (QWidget* w : {static_cast<QWidget*>(preview), static_cast<QWidget*>(subtitle),
                           static_cast<QWidget*>(tag_badge), static_cast<QWidget*>(name_badge)}) {
            w->setToolTip(tip);
        }
        const bool bad = health.signal == SignalState::no_signal ||
                         health.signal == SignalState::unreachable || health.control_down;
        subtitle->setStyleSheet(
            QStringLiteral("color: %1; background: transparent;").arg(bad ? DANGER : MUTED));
    }
    // The figures change once a second; the label is only touched then.
    const SourceFigures* f = _actions.figures_of(key);
    std::string text;
    // Without figures or a connection the text stays empty, which wipes the figures of a
    // connection that has ended.
    if (f && src.connected) text = figures_line(*f) + "\n" + figures_detail_line(*f);
    if (text != _figures_text) {
        _figures_text = text;
        figures->setText(QString::fromStdString(text));
    }
    const bool show_no_signal = health.signal == SignalState::no_signal;
    if (no_signal->isVisible() != show_no_signal) {
        no_signal->setVisible(show_no_signal);
        // The label is fitted and centred as it appears.
        if (show_no_signal) _place_badges();
    }
}

// `force` places the badges and draws the picture or card again even if nothing changed. Border
// and texts are still only touched on a change.
void SourceTile::refresh(bool force) {
    PhoneSourcePtr src = _actions.find_source(key);
    // A source that has left the registry leaves the tile as it was; PreviewPane::rebuild_tiles()
    // removes it.
    if (!src) return;

    const bool is_pgm = _actions.is_program(key);
    // Program wins over selected when a source is both, so the on-air border is not hidden by a
    // click.
    if (is_pgm) {
        _set_border(BORDER_HOT, 3);
    } else if (_actions.is_selected(key)) {
        _set_border(ACCENT, 3);
    } else {
        _set_border(BORDER, 2);
    }

    const SourceHealth health = _actions.health_of(key);
    const std::string state_tag = signal_tag(health);
    QString tag;
    const char* tag_colour;
    if (!state_tag.empty()) {
        // Trouble says so in place of the role; the border still shows it.
        tag = QString::fromStdString(state_tag);
        tag_colour = DANGER;
    } else if (is_pgm) {
        tag = QStringLiteral("PGM");
        tag_colour = ACCENT;
    } else if (src->connected) {
        tag = QStringLiteral("LIVE");
        tag_colour = TEXT;
    } else {
        tag = QStringLiteral("READY");
        tag_colour = MUTED;
    }
    bool badges_changed = false;
    // Each role tag has one fixed colour, so the style is set together with the text. The padding
    // repeats the one the constructor gave this badge.
    if (tag_badge->text() != tag) {
        tag_badge->setText(tag);
        tag_badge->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 2px 6px; }")
                .arg(tag_colour, TILE_BADGE_BG));
        badges_changed = true;
    }
    const QString name = QString::fromStdString(src->name);
    if (name_badge->text() != name) {
        name_badge->setText(name);
        badges_changed = true;
    }
    // A badge only moves when its text (and so its size) changed, or with
    // the tile's size (the resize handler).
    if (badges_changed || force) _place_badges();
    _refresh_texts(*src, health);

    // Read the previews under the lock; they are drawn already, at the size
    // the tiles are shown at, so showing one is all that is left to do.
    const PhoneSource::Previews previews = src->previews();
    // Only a picture already on show ends the refresh here. Without one the code goes on even for
    // the same id, because the card's text follows the connection state.
    if (!force && previews.id == _shown_frame_id && previews.tile) return;
    _shown_frame_id = previews.id;
    QPixmap picture;
    if (previews.tile) {
        picture = preview_pixmap(previews.tile);
        // Made for the size before a resize: shown at this one until the
        // next preview, which comes at the new size.
        if (!picture.isNull() && picture.size() != QSize(_tw, _th)) {
            // Keeping the proportions can leave the result a little smaller than the box: 320 by
            // 180 fitted into 200 by 112 becomes 199 by 112.
            picture = picture.scaled(_tw, _th, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        // Forgets the last card, so that the same card is drawn again once the picture goes away.
        _placeholder_key.clear();
    } else {
        const QString card_subtitle = src->connected || src->pending ? QStringLiteral("Connecting…")
                                      : src->unreachable
                                          ? QStringLiteral("Unreachable · double-click to retry")
                                          : QStringLiteral("Double-click to go on-air");
        // The same card is not drawn again.
        const QString key = QStringLiteral("%1x%2|%3|%4").arg(_tw).arg(_th).arg(name, card_subtitle);
        if (!force && key == _placeholder_key) return;
        _placeholder_key = key;
        picture = _placeholder({_tw, _th}, name, card_subtitle);
    }
    // A null pixmap, as for a preview with too few bytes for its size, leaves the last picture up.
    if (!picture.isNull()) {
        _photo = picture;
        preview->setText({});
        preview->setPixmap(_photo);
    }
}

void SourceTile::_on_click() { _actions.select_source(key); }

// The press that begins a double click has already selected the source through _on_click() when it
// hit the picture or a badge. Elsewhere it has not, so the selection is made here before the cut.
void SourceTile::_on_double() {
    _actions.select_source(key);
    _actions.cut_key(key);
}

// Makes a new menu each time, since its entries depend on the connection at that moment; the
// previous one is destroyed by the assignment. The tile owns the menu, and the returned pointer
// holds until the next call.
QMenu* SourceTile::_build_menu() {
    _menu = std::make_unique<QMenu>();
    _menu->setTearOffEnabled(false);
    _menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; }"
                                        "QMenu::item { padding: 4px 18px; }"
                                        "QMenu::item:selected { background: %4; color: %5; }"
                                        "QMenu::separator { height: 1px; background: %3; margin: 3px 6px; }")
                             .arg(SURFACE_2, TEXT, BORDER, ACCENT_DIM, ON_DANGER));
    PhoneSourcePtr src = _actions.find_source(key);
    const std::string k = key;
    // The entries capture a copy of the key and the actions pointer, not the tile, so running one
    // reads nothing from the tile.
    SourceActions* actions = &_actions;
    if (src && !src->connected) {
        _menu->addAction(QStringLiteral("Connect"), [actions, k] { actions->connect_key(k); });
    }
    // Offered even when the source is not found; the other entries need it to read the connection
    // state.
    _menu->addAction(QStringLiteral("Send to Program"), [actions, k] { actions->cut_key(k); });
    if (src && src->connected) {
        _menu->addSeparator();
        _menu->addAction(QStringLiteral("Disconnect remote camera"),
                         [actions, k] { actions->disconnect_key(k); });
    }
    return _menu.get();
}

// Selects first, so the menu opens for the source that is marked as selected. exec() blocks this
// call but keeps handling events, so timers go on while the menu is open.
void SourceTile::_on_right(const QPoint& global_pos) {
    _actions.select_source(key);
    QMenu* menu = _build_menu();
    // exec() returns with the menu's grab released, whatever was chosen.
    menu->exec(global_pos);
}

// Returning true ends the event here. Without that, a double click on the picture would travel up
// to mouseDoubleClickEvent() and cut a second time.
bool SourceTile::eventFilter(QObject* watched, QEvent* e) {
    const bool picture_or_badge = watched == preview || watched == tag_badge || watched == name_badge;
    switch (e->type()) {
        case QEvent::Resize:
            // Placed by the host's own resize, because the badges' positions are measured from its
            // size.
            if (watched == video_host) _place_badges();
            break;
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(e);
            if (me->button() == Qt::LeftButton && picture_or_badge) {
                _on_click();
                return true;
            }
            if (me->button() == Qt::RightButton) {
                _on_right(me->globalPosition().toPoint());
                return true;
            }
            break;
        }
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
                _on_double();
                return true;
            }
            break;
        default:
            break;
    }
    return QFrame::eventFilter(watched, e);
}

// Serves the margins and the two text lines, which have no filter; a label that does not use a
// mouse event passes it up to its parent.
void SourceTile::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) _on_double();
}

// A left press is taken without any action, and as the event stays accepted it does not go on to
// the grid behind.
void SourceTile::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) _on_right(e->globalPosition().toPoint());
}

}  // namespace qv
