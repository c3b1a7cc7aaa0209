#pragma once
// The sidebar's audio section: "AUDIO", the microphone player's status,
// the Program audio meter, the playback device list and the "Refresh" and
// "Apply mic" buttons. It
// follows the AudioModel; the buttons go to the handlers it is given.
// UI thread only.
#include <QWidget>
#include <functional>

#include "companion/sidebar/AudioModel.h"
#include "zt6s/AudioBuffer.h"

namespace qv {

struct AudioActions {
    std::function<void()> on_refresh, on_apply;
    // The level of the Program source's sound since the last call (none:
    // the meter stays at its floor).
    std::function<AudioLevel()> program_level;
};

class AudioPanel : public QWidget {
public:
    AudioPanel(AudioModel& model, AudioActions actions, QWidget* parent = nullptr);

private:
    AudioActions _actions;
};

}  // namespace qv
