/*
 * Builds columns and rows in which all the space is explicit: section_layout makes a column with
 * no gaps of its own, and add_row then puts space only where its caller asks for it. left_row and
 * flow_row return ready row widgets for such a column.
 */
#include "companion/sidebar/SidebarRows.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "companion/Widgets.h"

namespace qv {

void add_row(QVBoxLayout* v, QWidget* w, int above, int below, bool spans) {
    if (above) v->addSpacing(above);
    if (spans) {
        v->addWidget(w);
    } else {
        // The alignment keeps the widget at its own width; without one the layout stretches it
        // across the column.
        v->addWidget(w, 0, Qt::AlignLeft);
    }
    if (below) v->addSpacing(below);
}

QWidget* left_row(std::initializer_list<QWidget*> widgets, int gap) {
    auto* row = transparent_row();
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    bool first = true;
    for (QWidget* w : widgets) {
        if (!first) h->addSpacing(gap);
        first = false;
        h->addWidget(w);
    }
    // Takes up the spare width, so the widgets stay packed at the left.
    h->addStretch(1);
    return row;
}

QWidget* flow_row(const QStringList& labels, int w, int h, int font_px, int gap, int v_margin,
                  std::vector<QPushButton*>* out) {
    auto* row = transparent_row();
    // Wrapped lines stand as far apart as two separate rows would: a v_margin of 3 gives 6 between
    // them.
    auto* flow = new FlowLayout(gap, 2 * v_margin, row);
    flow->setContentsMargins(0, v_margin, 0, v_margin);
    for (const auto& label : labels) {
        auto* b = secondary_button(label, w, h, theme_font(font_px));
        b->setObjectName(label);
        flow->addWidget(b);
        if (out) out->push_back(b);
    }
    return row;
}

QVBoxLayout* section_layout(QWidget* section, const char* name) {
    // Without a name, an object name set earlier stays, as for the sidebar's content.
    if (name) {
        section->setObjectName(QString::fromUtf8(name));
        section->setAttribute(Qt::WA_TranslucentBackground);
    }
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    return v;
}

}  // namespace qv
