/*
 * Shows a sound level as a bar with a figure beside it. A timer calls update_level, which pulls
 * the latest reading, turns it into decibels or lets the old value sink, and asks for a repaint
 * only when something changed. Painting works from the two stored decibel values alone and never
 * reads the source.
 */
#include "companion/sidebar/LevelMeter.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "companion/Palette.h"
#include "companion/Widgets.h"

namespace qv {

// Full scale, 1.0, gives 0 dB and 0.5 about -6. Zero and below are caught first because they have
// no finite logarithm, and tiny values stop at the floor: 0.00001 would be -100 and becomes -90.
double level_dbfs(double fraction) {
    return fraction <= 0.0 ? -90.0 : std::max(-90.0, 20.0 * std::log10(fraction));
}

LevelMeter::LevelMeter(std::function<AudioLevel()> read_level, QWidget* parent)
    : QWidget(parent), _read(std::move(read_level)) {
    setObjectName(QStringLiteral("level_meter"));
    setFixedHeight(18);
    setFont(theme_font(10));
    _timer = new QTimer(this);
    _timer->setInterval(100);
    QObject::connect(_timer, &QTimer::timeout, this, [this] { update_level(); });
    _timer->start();
}

void LevelMeter::update_level() {
    const AudioLevel l = _read ? _read() : AudioLevel{};
    // No new sound: the bar falls back as a meter's would, 6 dB a read.
    const double peak = l.samples ? level_dbfs(l.peak) : std::max(-90.0, _peak_db - 6.0);
    const double rms = l.samples ? level_dbfs(l.rms) : std::max(-90.0, _rms_db - 6.0);
    // In lasting silence both values rest at -90, so this exact comparison ends the repaints.
    if (peak == _peak_db && rms == _rms_db) return;
    _peak_db = peak;
    _rms_db = rms;
    update();
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int text_w = 56;
    const QRect bar(0, 4, std::max(10, width() - text_w - 6), height() - 8);
    p.fillRect(bar, QColor(SURFACE_2));
    auto x_of = [&](double db) {
        // The bar spans -60 to 0 dB: -30 fills half of it, and anything at or below -60 draws
        // nothing.
        return static_cast<int>(bar.width() * (std::clamp(db, -60.0, 0.0) + 60.0) / 60.0);
    };
    // Peak in the accent colour, turning to the danger colour near full scale.
    const QColor peak_colour = _peak_db > -3.0 ? QColor(DANGER) : QColor(ACCENT_DIM);
    p.fillRect(QRect(bar.left(), bar.top(), x_of(_peak_db), bar.height()), peak_colour);
    // Drawn after the peak and 2 pixels in from its top and bottom, so the peak stays visible
    // around it.
    p.fillRect(QRect(bar.left(), bar.top() + 2, x_of(_rms_db), bar.height() - 4), QColor(ACCENT));
    p.setPen(QColor(MUTED));
    const QString text =
        _peak_db <= -89.0 ? QStringLiteral("– dB") : QStringLiteral("%1 dB").arg(_peak_db, 0, 'f', 1);
    p.drawText(QRect(width() - text_w, 0, text_w, height()), Qt::AlignRight | Qt::AlignVCenter, text);
}

}  // namespace qv
