#pragma once
// How the sidebar's sections stack their rows: a row with its space above
// and below, either spanning the sidebar or keeping its own width at the
// left; fixed-size widgets side by side; and rows of buttons that wrap
// where the sidebar is too narrow for one line. UI thread only.
#include <QStringList>
#include <initializer_list>
#include <vector>

class QPushButton;
class QVBoxLayout;
class QWidget;

namespace qv {

void add_row(QVBoxLayout* v, QWidget* w, int above, int below, bool spans = true);

// Fixed-size widgets side by side from the left, `gap` apart (6 px unless
// the row must be tighter to fit the sidebar); a widget that may shrink
// (the host field) gives way where the sidebar is narrow.
QWidget* left_row(std::initializer_list<QWidget*> widgets, int gap = 6);

// Secondary buttons of w x h, `gap` apart, with `v_margin` above and below
// the row; `out` (optional) receives them in order.
QWidget* flow_row(const QStringList& labels, int w, int h, int font_px, int gap, int v_margin,
                  std::vector<QPushButton*>* out = nullptr);

// A vertical layout for a section's rows, without margins or spacing of
// its own (the rows bring their space). With a name, the section is also
// given that object name and a see-through background, as every panel is.
QVBoxLayout* section_layout(QWidget* section, const char* name = nullptr);

}  // namespace qv
