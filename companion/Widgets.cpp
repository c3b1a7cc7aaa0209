/*
 * Builds the window's styled controls, adds the widget and layout subclasses they need, and ties
 * controls to Observable values. List boxes and sliders act on the wheel only while focused and
 * otherwise pass it to the enclosing scroll area, so scrolling a panel does not alter settings on
 * the way. The bind functions subscribe a control to a value and, for controls that can be edited,
 * write the user's changes back. They capture bare pointers and references, so control and value
 * must both be alive whenever either can notify the other.
 */
#include "companion/Widgets.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "companion/Palette.h"

namespace qv {

QFont brand_font(int px, bool bold) {
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// A default-constructed QFont is the application's font, so only size and weight are set here,
// while brand_font() names its family.
QFont theme_font(int px, bool bold) {
    QFont f;
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

QLabel* make_label(const QString& text, const QFont& font, const char* colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    return l;
}

namespace {

// The button has no parent yet: the caller's layout or parent widget has to take ownership.
QPushButton* styled_button(const QString& text, int w, int h, const QFont& font, const QString& sheet) {
    auto* b = new QPushButton(text);
    b->setFont(font);
    b->setFixedSize(w, h);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(sheet);
    return b;
}

}  // namespace

// A pressed button is normally hovered as well, and the later of two equally specific rules wins,
// so :pressed has to follow :hover.
QPushButton* secondary_button(const QString& text, int w, int h, const QFont& font) {
    return styled_button(text, w, h, font,
                         QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 6px; padding: 0px; }"
                                        "QPushButton:hover { background: %3; }"
                                        "QPushButton:pressed { background: %4; }")
                             .arg(SURFACE_2, TEXT, BORDER, SURFACE));
}

QPushButton* accent_button(const QString& text, int w, int h, const QFont& font) {
    return styled_button(text, w, h, font,
                         QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                        " border-radius: 6px; padding: 0px; }"
                                        "QPushButton:hover { background: %3; }")
                             .arg(ACCENT, ON_ACCENT, ACCENT_DIM));
}

QPushButton* danger_button(const QString& text, int w, int h, const QFont& font) {
    return styled_button(text, w, h, font,
                         QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                        " border-radius: 6px; padding: 0px; }"
                                        "QPushButton:hover { background: %3; }")
                             .arg(DANGER, ON_DANGER, DANGER_HOVER));
}

QLabel* section_heading(const QString& text) {
    auto* l = make_label(text, theme_font(11, true), MUTED);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

QLineEdit* make_field(int w, int h, const QString& placeholder) {
    auto* e = new QLineEdit;
    e->setFixedSize(w, h);
    e->setPlaceholderText(placeholder);
    e->setFont(theme_font(12));
    e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                    " border-radius: 6px; padding: 0px 6px; }")
                         .arg(SURFACE_2, TEXT, BORDER));
    return e;
}

// Makes an editable box whose text need not be one of its entries. It is a ListBox, which
// bind_combo_items() detects to update it gently. A null highlight falls back to ACCENT_DIM.
QComboBox* make_list_box(int w, const char* highlight) {
    auto* c = new ListBox(w);
    c->setEditable(true);
    // Keeps the minimum from exceeding the maximum: a w of 300 can shrink to 120, while a w of 90
    // stays at 90.
    c->setMinimumWidth(std::min(w, 120));
    c->setMaximumWidth(w);
    c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Focus comes by click or Tab but not by wheel. Otherwise a passing wheel turn would focus the
    // box and get through the hasFocus() test in wheelEvent().
    c->setFocusPolicy(Qt::StrongFocus);
    c->setFixedHeight(28);
    c->setFont(theme_font(12));
    // Without this, pressing Enter would add the typed text to the entries.
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3;"
                                    " border-radius: 6px; padding: 0px 6px; }"
                                    "QComboBox::drop-down { background: %3; width: 22px; border: none;"
                                    " border-top-right-radius: 6px; border-bottom-right-radius: 6px; }"
                                    "QComboBox QAbstractItemView { background: %4; color: %2;"
                                    " selection-background-color: %5; border: 1px solid %3; }")
                         .arg(SURFACE_2, TEXT, BORDER, SURFACE, highlight ? highlight : ACCENT_DIM));
    return c;
}

QCheckBox* make_check(const QString& text, const QFont& font, int width) {
    auto* c = new QCheckBox(text);
    c->setFont(font);
    if (width > 0) c->setFixedWidth(width);
    c->setCursor(Qt::PointingHandCursor);
    c->setStyleSheet(QStringLiteral("QCheckBox { color: %1; background: transparent; spacing: 6px; }"
                                    "QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid %2;"
                                    " border-radius: 4px; background: %3; }"
                                    "QCheckBox::indicator:hover { border-color: %4; }"
                                    "QCheckBox::indicator:checked { background: %4; border-color: %4; }"
                                    "QCheckBox::indicator:checked:hover { background: %5; }")
                         .arg(TEXT, BORDER, SURFACE_2, ACCENT, ACCENT_DIM));
    return c;
}

QWidget* transparent_row(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setAttribute(Qt::WA_TranslucentBackground);
    w->setStyleSheet(QStringLiteral("background: transparent;"));
    return w;
}

// The area takes ownership of the content and fits it to the viewport's width. With the horizontal
// bar off, content whose minimum is wider is cut off at the side.
QScrollArea* scroll_area(QWidget* content) {
    auto* s = new QScrollArea;
    s->setFrameShape(QFrame::NoFrame);
    s->setWidgetResizable(true);
    s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    s->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                    "QScrollBar:vertical { background: transparent; width: 8px; }"
                                    "QScrollBar::handle:vertical { background: %1; border-radius: 4px;"
                                    " min-height: 24px; }"
                                    "QScrollBar::add-line, QScrollBar::sub-line { height: 0px; }")
                         .arg(BORDER));
    s->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    s->setWidget(content);
    return s;
}

namespace {

// Hands a wheel turn to the scrolling area around `w`, as if the pointer
// were over the area itself. The turn is passed on explicitly rather than
// ignored, so it reaches the area whoever made the event.
void scroll_enclosing_area(QWidget* w, QWheelEvent* e) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) {
            QCoreApplication::sendEvent(area->verticalScrollBar(), e);
            // Accepted even if the bar is already at its end, so the turn does not go on to scroll
            // an outer area.
            e->accept();
            return;
        }
    }
    e->ignore();
}

}  // namespace

// Rebuilding an open list would pull the entries from under the pointer, so new items wait for
// hidePopup(). A further call before then replaces the waiting list, and just the latest is
// applied.
void ListBox::set_items(const QStringList& items) {
    if (view() && view()->isVisible()) {
        _pending_items = items;
        return;
    }
    _apply_items(items);
}

void ListBox::hidePopup() {
    QComboBox::hidePopup();
    if (_pending_items) {
        const QStringList items = std::move(*_pending_items);
        // Cleared so that a later close does not bring these items back over a newer list.
        _pending_items.reset();
        _apply_items(items);
    }
}

void ListBox::_apply_items(const QStringList& items) {
    QStringList now;
    for (int i = 0; i < count(); ++i) now << itemText(i);
    // An unchanged list is left alone, which also spares the user's cursor and selection.
    if (now == items) return;
    // clear() empties the text and addItems() can select the first entry. Unblocked, both would be
    // reported as text changes and bind_combo_text() would write them into its value.
    QSignalBlocker block(this);
    const QString text = currentText();
    QLineEdit* edit = lineEdit();
    const int cursor = edit ? edit->cursorPosition() : 0;
    const int sel_start = edit ? edit->selectionStart() : -1;
    const int sel_length = edit ? edit->selectionLength() : 0;
    clear();
    addItems(items);
    setCurrentText(text);
    if (edit) {
        // Restoring the text moves the cursor to the end, so the earlier state is put back.
        // selectionStart() is -1 without a selection, and setSelection() places the cursor itself,
        // so one of the two calls is enough.
        if (sel_start >= 0) {
            edit->setSelection(sel_start, sel_length);
        } else {
            edit->setCursorPosition(cursor);
        }
    }
}

void ListBox::wheelEvent(QWheelEvent* e) {
    if (hasFocus()) {
        QComboBox::wheelEvent(e);
    } else {
        scroll_enclosing_area(this, e);
    }
}

// --- StatusLabel -----------------------------------------------------------

QSize StatusLabel::sizeHint() const {
    // Independent of the text, so a long status cannot push the window wider.
    return {fontMetrics().averageCharWidth() * 10, fontMetrics().height()};
}
QSize StatusLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

// Replaces QLabel's painting, which would clip a long text rather than shorten it. The cut is made
// afresh for the current width at each paint, and text() keeps the full wording.
void StatusLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), static_cast<int>(alignment()), shown);
}

void StatusLabel::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && on_click) {
        on_click();
        return;
    }
    QLabel::mousePressEvent(e);
}

// --- CenteringHost ---------------------------------------------------------

void CenteringHost::set_child(QWidget* child) {
    // The child must not be null. The filter reports the child's resizes and resizeEvent() the
    // host's own, so the child stays centred whichever of them changes. A former child may still
    // send events here, but eventFilter() compares against _child.
    _child = child;
    child->setParent(this);
    child->installEventFilter(this);
    recentre();
}

void CenteringHost::recentre() {
    // The host can be resized before it has been given a child.
    if (!_child) return;
    const QSize s = _child->size();
    // A child larger than the host gets a negative offset and is cut evenly on both sides: 400 px
    // in a 300 px host sits at -50.
    _child->move((width() - s.width()) / 2, (height() - s.height()) / 2);
}

void CenteringHost::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    recentre();
}

bool CenteringHost::eventFilter(QObject* watched, QEvent* e) {
    // recentre() moves the child without resizing it, so this cannot trigger itself. The event
    // still goes on to the child.
    if (watched == _child && e->type() == QEvent::Resize) recentre();
    return QFrame::eventFilter(watched, e);
}

// --- FlowLayout ------------------------------------------------------------

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

// Items can wrap onto lines of their own, so the layout needs no more than the greatest width and
// the greatest height, which may come from different items.
QSize FlowLayout::minimumSize() const {
    QSize s;
    for (auto* item : _items) s = s.expandedTo(item->minimumSize());
    return s;
}

// Walks the items from left to right, wrapping as needed, and returns the height used. With apply
// false nothing moves, so the same walk serves for measuring and for placing.
int FlowLayout::arrange(const QRect& r, bool apply) const {
    int x = r.x(), y = r.y(), line_h = 0;
    for (auto* item : _items) {
        const QSize hint = item->sizeHint();
        // QRect::right() is the last pixel inside, hence the + 1. With a width of 200 and a gap of
        // 8, three items of 90 start at 0, 98 and 196; the third would end at 286 and wraps. The
        // first test keeps an item wider than the whole line from leaving an empty line above it.
        if (x > r.x() && x + hint.width() > r.right() + 1) {
            x = r.x();
            y += line_h + _v;
            line_h = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + _h;
        line_h = std::max(line_h, hint.height());
    }
    // Measured from the top of r without a trailing gap; an empty layout gives 0.
    return y + line_h - r.y();
}

// --- ContinuousSlider ------------------------------------------------------

ContinuousSlider::ContinuousSlider(double lo, double hi, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), _lo(lo), _hi(hi) {
    // QSlider holds whole numbers, so the range from _lo to _hi is spread over STEPS positions,
    // and value_f() and set_value_f() convert between the two.
    setRange(0, STEPS);
    setFocusPolicy(Qt::StrongFocus);  // a click focuses it, a passing wheel does not
    setFixedHeight(16);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(
        QStringLiteral("QSlider { background: transparent; }"
                       "QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                       "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
                       "QSlider::handle:horizontal { background: %3; width: 14px; margin: -5px 0;"
                       " border-radius: 7px; }"
                       "QSlider::handle:horizontal:hover { background: %2; }")
            .arg(BORDER, ACCENT, TEXT));
}

void ContinuousSlider::wheelEvent(QWheelEvent* e) {
    if (hasFocus()) {
        QSlider::wheelEvent(e);
    } else {
        scroll_enclosing_area(this, e);
    }
}

// Linear between the ends: with a range of 1 to 5, a position halfway along gives 3.
double ContinuousSlider::value_f() const { return _lo + (_hi - _lo) * value() / double(STEPS); }

void ContinuousSlider::set_value_f(double v) {
    // An empty or reversed range gives 0, the low end, instead of dividing by zero. Values outside
    // the range stop at the nearer end, so 3 in a range of 0 to 2 gives 1.5, clamped to 1.
    // Rounding to a position means value_f() may return slightly less or more than was set.
    const double t = _hi > _lo ? (v - _lo) / (_hi - _lo) : 0.0;
    setValue(static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * STEPS)));
}

// --- bindings --------------------------------------------------------------

void bind_text(QLabel* label, Observable<std::string>& var) {
    var.subscribe([label](const std::string& s) { label->setText(QString::fromStdString(s)); });
}

void bind_field(QLineEdit* field, Observable<std::string>& var) {
    var.subscribe([field](const std::string& s) {
        const QString q = QString::fromStdString(s);
        // The user's own typing can come back here through the value. Setting the same text again
        // would throw the cursor to the end in mid-word.
        if (field->text() != q) {
            QSignalBlocker block(field);
            field->setText(q);
        }
    });
    // textEdited reports the user's edits but not setText(), so text set by code is not written
    // back.
    QObject::connect(field, &QLineEdit::textEdited, field,
                     [&var](const QString& s) { var.set(s.toStdString()); });
}

void bind_combo_text(QComboBox* combo, Observable<std::string>& var) {
    var.subscribe([combo](const std::string& s) {
        const QString q = QString::fromStdString(s);
        if (combo->currentText() != q) {
            // currentTextChanged also fires for changes made by code, so it is silenced while the
            // value is being shown.
            QSignalBlocker block(combo);
            combo->setCurrentText(q);
        }
    });
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, [&var](const QString& s) {
        if (var.get() != s.toStdString()) var.set(s.toStdString());
    });
}

void bind_combo_items(QComboBox* combo, Observable<std::vector<std::string>>& items) {
    items.subscribe([combo](const std::vector<std::string>& list) {
        QStringList entries;
        for (const auto& s : list) entries << QString::fromStdString(s);
        // A ListBox defers the change while open and keeps the cursor itself. Any other combo is
        // rebuilt at once, with signals blocked so that the briefly empty text does not reach a
        // bound value.
        if (auto* box = dynamic_cast<ListBox*>(combo)) {
            box->set_items(entries);
            return;
        }
        QSignalBlocker block(combo);
        const QString current = combo->currentText();
        combo->clear();
        combo->addItems(entries);
        combo->setCurrentText(current);
    });
}

void bind_check(QCheckBox* box, Observable<bool>& var, std::function<void()> on_change) {
    var.subscribe([box](const bool& v) {
        QSignalBlocker block(box);
        box->setChecked(v);
    });
    // clicked, not toggled: only the operator's clicks run the handler.
    QObject::connect(box, &QCheckBox::clicked, box, [&var, on_change](bool checked) {
        // The value is set first, so on_change already reads the new state.
        var.set(checked);
        if (on_change) on_change();
    });
}

template <class T>
void bind_slider(ContinuousSlider* slider, Observable<T>& var, std::function<void()> on_change) {
    var.subscribe([slider](const T& v) {
        // Without the block, the value rounded to a slider position would be written back over the
        // exact one, and on_change would run as if the user had moved the handle.
        QSignalBlocker block(slider);
        slider->set_value_f(static_cast<double>(v));
    });
    QObject::connect(slider, &QSlider::valueChanged, slider, [slider, &var, on_change](int) {
        // A whole-number value takes the position rounded.
        if constexpr (std::is_integral_v<T>) {
            var.set(static_cast<T>(std::lround(slider->value_f())));
        } else {
            var.set(slider->value_f());
        }
        if (on_change) on_change();
    });
}

// The template's body is in this .cpp, so a value type used from elsewhere needs its own
// instantiation here, or linking fails.
template void bind_slider<double>(ContinuousSlider*, Observable<double>&, std::function<void()>);
template void bind_slider<int>(ContinuousSlider*, Observable<int>&, std::function<void()>);

}  // namespace qv
