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
    const QString style =
        QStringLiteral("QFrame#video_host { background: %1; border: %2px solid %3; border-radius: 8px; }")
            .arg(SURFACE)
            .arg(width)
            .arg(colour);
    if (style != _border_style) {
        _border_style = style;
        video_host->setStyleSheet(style);
    }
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
    if (tag_badge->text() != tag) {
        tag_badge->setText(tag);
        tag_badge->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 2px 6px; }")
                .arg(tag_colour, TILE_BADGE_BG));
    }
    const QString name = QString::fromStdString(src->name);
    if (name_badge->text() != name) name_badge->setText(name);
    _place_badges();

    // Read the pair under the lock, draw after releasing it.
    const auto [frame, frame_id] = src->latest();
    if (!force && frame_id == _shown_frame_id && frame) return;
    _shown_frame_id = frame_id;
    QPixmap picture =
        frame ? _bgr_to_preview_image(frame, {_tw, _th})
              : _placeholder({_tw, _th}, name,
                             src->connected || src->pending ? QStringLiteral("Connecting…")
                                                            : QStringLiteral("Double-click to go on-air"));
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
