#pragma once
// What the audio section shows: the microphone player's status line, the
// playback devices to choose from and the one chosen. No toolkit; UI
// thread only.
#include <string>
#include <vector>

#include "companion/Observable.h"

namespace qv {

inline constexpr const char* AUTO_MIC_DEVICE = "Auto (virtual cable)";

struct AudioModel {
    Observable<std::string> audio_status_var{"Audio idle"};
    Observable<std::string> mic_device_var{AUTO_MIC_DEVICE};
    Observable<std::vector<std::string>> mic_devices{std::vector<std::string>{AUTO_MIC_DEVICE}};
};

}  // namespace qv
