#pragma once
// The sidebar's audio section: "AUDIO", the microphone player's status,
// the playback device list and the "Refresh" and "Apply mic" buttons. It
// follows the AudioModel; the buttons go to the handlers it is given.
// UI thread only.
#include <QWidget>
#include <functional>

#include "companion/sidebar/AudioModel.h"

namespace qv {

struct AudioActions {
    std::function<void()> on_refresh, on_apply;
};

class AudioPanel : public QWidget {
public:
    AudioPanel(AudioModel& model, AudioActions actions, QWidget* parent = nullptr);

private:
    AudioActions _actions;
};

}  // namespace qv
