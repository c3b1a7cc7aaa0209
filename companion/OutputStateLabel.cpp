/*
 * Shows the state of an output as coloured text, asking its source once a second and also once on
 * construction. The widgets are only touched when the status differs from the one last drawn.
 */
#include "companion/OutputStateLabel.h"

#include <QTimer>

#include "companion/Palette.h"
#include "companion/Widgets.h"

namespace qv {

OutputStateLabel::OutputStateLabel(std::string name, std::shared_ptr<const OutputStatusSource> source,
                                   QWidget* parent)
    : QLabel(parent), _name(std::move(name)), _source(std::move(source)) {
    setFont(brand_font(12));
    _timer = new QTimer(this);
    _timer->setInterval(1000);
    QObject::connect(_timer, &QTimer::timeout, this, [this] { refresh(); });
    _timer->start();
    refresh();
}

void OutputStateLabel::refresh() {
    const OutputStatus s = _source ? _source->output_status() : OutputStatus{OutputStatus::State::off, "off"};
    // _drawn lets the first pass through even if the status happens to equal the initial _shown.
    if (_drawn && s == _shown) return;
    _drawn = true;
    _shown = s;
    const char* colour = s.state == OutputStatus::State::running  ? ACCENT
                         : s.state == OutputStatus::State::failed ? DANGER
                                                                  : MUTED;
    const QString text = QString::fromStdString(output_status_text(_name, s));
    // Text wider than 420 pixels ends in an ellipsis; unless the output is running, the tooltip
    // holds it in full.
    setText(fontMetrics().elidedText(text, Qt::ElideRight, 420));
    setToolTip(s.state == OutputStatus::State::running ? QString::fromStdString(_name + " · ready") : text);
    setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
}

}  // namespace qv
