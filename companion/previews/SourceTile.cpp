#include "companion/previews/SourceTile.h"

#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "companion/Palette.h"
#include "companion/Widgets.h"
#include "companion/previews/PreviewImage.h"

namespace qv {

namespace {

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

SourceTile::SourceTile(QWidget* parent, SourceActions& actions, std::string key_)
    : QFrame(parent), key(std::move(key_)), _actions(actions) {
    setObjectName(QStringLiteral("tile"));
    setStyleSheet(
        QStringLiteral("QFrame#tile { background: %1; border: none; border-radius: 0px; }").arg(BG));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    video_host = new QFrame(this);
    video_host->setObjectName(QStringLiteral("video_host"));
    _set_border(BORDER, 2);
    auto* inner = new QVBoxLayout(video_host);
    inner->setContentsMargins(0, 0, 0, 0);
    preview = new QLabel(video_host);
    preview->setFixedSize(_tw, _th);
    preview->setCursor(Qt::PointingHandCursor);
    preview->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    inner->addWidget(preview);
    outer->addWidget(video_host);
    tag_badge = badge(video_host, 10, 6, 2);
    name_badge = badge(video_host, 11, 8, 3);
    for (QWidget* w : {static_cast<QWidget*>(preview), static_cast<QWidget*>(tag_badge),
                       static_cast<QWidget*>(name_badge), static_cast<QWidget*>(video_host)}) {
        w->installEventFilter(this);
    }
}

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

void SourceTile::set_preview_size(int tw, int th) {
    tw = std::max(TILE_W_MIN, tw);
    th = std::max(TILE_H_MIN, th);
    if (tw == _tw && th == _th) return;
    _tw = tw;
    _th = th;
    preview->setFixedSize(_tw, _th);
}

void SourceTile::_place_badges() {
    const int w = video_host->width(), h = video_host->height();
    tag_badge->adjustSize();
    name_badge->adjustSize();
    tag_badge->move(static_cast<int>(w * 0.03), static_cast<int>(h * 0.04));
    name_badge->move(static_cast<int>(w * 0.03), static_cast<int>(h * 0.96) - name_badge->height());
    tag_badge->raise();
    name_badge->raise();
}

void SourceTile::refresh(bool force) {
    PhoneSourcePtr src = _actions.find_source(key);
    if (!src) return;

    const bool is_pgm = _actions.is_program(key);
    if (is_pgm) {
        _set_border(BORDER_HOT, 3);
    } else if (_actions.is_selected(key)) {
        _set_border(ACCENT, 3);
    } else {
        _set_border(BORDER, 2);
    }

    QString tag;
    const char* tag_colour;
    if (is_pgm) {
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

    // Read the previews under the lock; they are drawn already, at the size
    // the tiles are shown at, so showing one is all that is left to do.
    const PhoneSource::Previews previews = src->previews();
    if (!force && previews.id == _shown_frame_id && previews.tile) return;
    _shown_frame_id = previews.id;
    QPixmap picture;
    if (previews.tile) {
        picture = preview_pixmap(previews.tile);
        // Made for the size before a resize: shown at this one until the
        // next preview, which comes at the new size.
        if (!picture.isNull() && picture.size() != QSize(_tw, _th)) {
            picture = picture.scaled(_tw, _th, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        _placeholder_key.clear();
    } else {
        const QString subtitle = src->connected || src->pending ? QStringLiteral("Connecting…")
                                                                : QStringLiteral("Double-click to go on-air");
        // The same card is not drawn again.
        const QString key = QStringLiteral("%1x%2|%3|%4").arg(_tw).arg(_th).arg(name, subtitle);
        if (!force && key == _placeholder_key) return;
        _placeholder_key = key;
        picture = _placeholder({_tw, _th}, name, subtitle);
    }
    if (!picture.isNull()) {
        _photo = picture;
        preview->setText({});
        preview->setPixmap(_photo);
    }
}

void SourceTile::_on_click() { _actions.select_source(key); }

void SourceTile::_on_double() {
    _actions.select_source(key);
    _actions.cut_key(key);
}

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
    SourceActions* actions = &_actions;
    if (src && !src->connected) {
        _menu->addAction(QStringLiteral("Connect"), [actions, k] { actions->connect_key(k); });
    }
    _menu->addAction(QStringLiteral("Send to Program"), [actions, k] { actions->cut_key(k); });
    if (src && src->connected) {
        _menu->addSeparator();
        _menu->addAction(QStringLiteral("Disconnect remote camera"),
                         [actions, k] { actions->disconnect_key(k); });
    }
    return _menu.get();
}

void SourceTile::_on_right(const QPoint& global_pos) {
    _actions.select_source(key);
    QMenu* menu = _build_menu();
    // exec() returns with the menu's grab released, whatever was chosen.
    menu->exec(global_pos);
}

bool SourceTile::eventFilter(QObject* watched, QEvent* e) {
    const bool picture_or_badge = watched == preview || watched == tag_badge || watched == name_badge;
    switch (e->type()) {
        case QEvent::Resize:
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

void SourceTile::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) _on_double();
}

void SourceTile::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) _on_right(e->globalPosition().toPoint());
}

}  // namespace qv
