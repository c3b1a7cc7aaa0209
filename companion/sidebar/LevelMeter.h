#pragma once
// The Program audio meter of the AUDIO section: a bar of the peak and,
// inside it, the RMS level, on a scale of -60 to 0 dBFS, with the peak in
// figures. It reads the level of the Program source's audio queue ten
// times a second through the function it is given (what arrived since the
// last read), so it shows the phone's sound, not the device's.
// UI thread only.
#include <QWidget>
#include <functional>

#include "zt6s/AudioBuffer.h"

class QTimer;

namespace qv {

// dBFS of a level given as a fraction of full scale; -inf is kept at -90.
double level_dbfs(double fraction);

class LevelMeter : public QWidget {
public:
    LevelMeter(std::function<AudioLevel()> read_level, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {260, 18}; }
    // Reads a new level now (the timer does it every 100 ms).
    void update_level();
    double peak_dbfs() const { return _peak_db; }
    double rms_dbfs() const { return _rms_db; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<AudioLevel()> _read;
    double _peak_db = -90.0, _rms_db = -90.0;
    QTimer* _timer = nullptr;
};

}  // namespace qv
