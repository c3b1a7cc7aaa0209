#pragma once
// One source's preview tile: the picture with a state border, a state tag
// and the name over it, "NO SIGNAL" over a picture that stopped, and below
// it what the source is doing (its state and own last status text, whole
// in the tooltip) and its figures; mouse actions and a context menu.
// UI thread only. The tile reads its source and its role through the
// switcher's narrow interface at each refresh, and hands the operator's
// clicks to it.
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <memory>
#include <string>

#include "companion/switcher/SourceActions.h"

namespace qv {

class SourceTile : public QFrame {
public:
    SourceTile(QWidget* parent, SourceActions& actions, std::string key);

    void set_preview_size(int tw, int th);
    void refresh(bool force = false);

    const std::string key;
    int _tw = 160, _th = 90;
    QPixmap _photo;
    long long _shown_frame_id = -1;  // the source's previews counter of the picture shown
    QFrame* video_host = nullptr;
    QLabel* preview = nullptr;
    QLabel* tag_badge = nullptr;
    QLabel* name_badge = nullptr;
    QLabel* no_signal = nullptr;  // over the picture while there is no video
    QLabel* subtitle = nullptr;   // state and status text, elided
    QLabel* figures = nullptr;    // two lines of figures
    std::unique_ptr<QMenu> _menu;

    // Rebuilds the context menu for the source's current state; returns it
    // without showing it (the right-click handler pops it up).
    QMenu* _build_menu();

    void _on_click();
    void _on_double();
    void _on_right(const QPoint& global_pos);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void _place_badges();
    void _set_border(const char* colour, int width);
    void _refresh_texts(const PhoneSource& src, const SourceHealth& health);

    SourceActions& _actions;
    const char* _border_colour = nullptr;
    int _border_width = 0;
    QString _placeholder_key;  // size, title and subtitle of the card on show
    QString _subtitle_full;    // the subtitle before eliding
    std::string _figures_text;
};

}  // namespace qv
