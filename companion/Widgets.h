#pragma once
// The recurring widgets of the window in the house look, and the bindings
// between widgets and observable values. UI thread only.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "companion/Observable.h"

namespace qv {

// "Segoe UI" where the look names it; the theme's family elsewhere. Sizes
// are pixels so the look does not depend on the screen's DPI setting.
QFont brand_font(int px, bool bold = false);
QFont theme_font(int px, bool bold = false);

QLabel* make_label(const QString& text, const QFont& font, const char* colour, QWidget* parent = nullptr);
QPushButton* secondary_button(const QString& text, int w, int h, const QFont& font);
QPushButton* accent_button(const QString& text, int w, int h, const QFont& font);
QPushButton* danger_button(const QString& text, int w, int h, const QFont& font);
QLabel* section_heading(const QString& text);
QLineEdit* make_field(int w, int h, const QString& placeholder = {});
// An editable list box at most `w` wide: it keeps that width where there
// is room and gives way where the sidebar is narrower.
QComboBox* make_list_box(int w, const char* highlight = nullptr);
QCheckBox* make_check(const QString& text, const QFont& font, int width = -1);
// A plain widget with a see-through background, for rows and wrappers.
QWidget* transparent_row(QWidget* parent = nullptr);
// A vertically scrolling area with a transparent background around
// `content`, which it keeps as wide as its viewport.
QScrollArea* scroll_area(QWidget* content);

// The mouse wheel over a value control changes that value only when the
// control has the keyboard focus; otherwise the wheel belongs to the
// scrolling area around it. An operator scrolling the sidebar must never
// turn a live camera's setting by passing over a slider.
class ListBox : public QComboBox {
public:
    explicit ListBox(int preferred_width) : _preferred_width(preferred_width) {}
    // Its own width where there is room, whatever its entries hold.
    QSize sizeHint() const override { return {_preferred_width, QComboBox::sizeHint().height()}; }

    // Replaces the entries, keeping what the operator is typing (text,
    // cursor and selection). The same entries again change nothing; new
    // ones wait while the drop-down is open, so a periodic refresh never
    // closes it or moves the highlighted entry under the pointer.
    void set_items(const QStringList& items);
    void hidePopup() override;

protected:
    void wheelEvent(QWheelEvent* e) override;

private:
    void _apply_items(const QStringList& items);

    int _preferred_width;
    std::optional<QStringList> _pending_items;
};

// A status text on one line: long texts are cut with "…" instead of
// widening the window or changing the height of the bar that holds it.
class StatusLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // A left click (the status history opens from it).
    std::function<void()> on_click;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
};

// A frame that keeps its single child centred at whatever size the child
// has been given, without letting that size feed back into the frame's
// own size (so the Program view can shrink with the window).
class CenteringHost : public QFrame {
public:
    using QFrame::QFrame;
    void set_child(QWidget* child);
    QSize sizeHint() const override { return {0, 0}; }
    QSize minimumSizeHint() const override { return {0, 0}; }
    void recentre();

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* _child = nullptr;
};

// A frame whose requested width is fixed, whatever its content asks for.
class FixedWidthFrame : public QFrame {
public:
    FixedWidthFrame(int width, QWidget* parent = nullptr) : QFrame(parent), _width(width) {
        setMinimumWidth(width);
    }
    QSize sizeHint() const override { return {_width, QFrame::sizeHint().height()}; }

private:
    int _width;
};

// Lays out fixed-size buttons left to right and wraps to a new line where
// the sidebar is too narrow for one row.
class FlowLayout : public QLayout {
public:
    FlowLayout(int h_spacing, int v_spacing, QWidget* parent = nullptr)
        : QLayout(parent), _h(h_spacing), _v(v_spacing) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~FlowLayout() override;
    void addItem(QLayoutItem* item) override { _items.append(item); }
    int count() const override { return static_cast<int>(_items.size()); }
    QLayoutItem* itemAt(int i) const override { return _items.value(i); }
    QLayoutItem* takeAt(int i) override { return i >= 0 && i < _items.size() ? _items.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return arrange(QRect(0, 0, w, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;
    void setGeometry(const QRect& r) override {
        QLayout::setGeometry(r);
        arrange(r, true);
    }

private:
    int arrange(const QRect& r, bool apply) const;
    QList<QLayoutItem*> _items;
    int _h, _v;
};

// A slider over a continuous range of real numbers. `on_user_change` runs
// for every position change the operator makes; set_value() from code
// never runs it.
class ContinuousSlider : public QSlider {
public:
    static constexpr int STEPS = 10000;
    ContinuousSlider(double lo, double hi, QWidget* parent = nullptr);
    double value_f() const;
    void set_value_f(double v);
    double lo() const { return _lo; }
    double hi() const { return _hi; }

protected:
    void wheelEvent(QWheelEvent* e) override;  // see ListBox

private:
    double _lo, _hi;
};

// Bindings: the widget follows the value; operator edits write the value
// and then call `on_change` (when given).
void bind_text(QLabel* label, Observable<std::string>& var);
void bind_field(QLineEdit* field, Observable<std::string>& var);
void bind_combo_text(QComboBox* combo, Observable<std::string>& var);
// The list's entries follow the value; the current text is kept.
void bind_combo_items(QComboBox* combo, Observable<std::vector<std::string>>& items);
void bind_check(QCheckBox* box, Observable<bool>& var, std::function<void()> on_change = {});
// For double and int values.
template <class T>
void bind_slider(ContinuousSlider* slider, Observable<T>& var, std::function<void()> on_change = {});

}  // namespace qv
