#pragma once
// A playback device as the audio library lists it: its index in the
// library's full device list and its name. A plain value; any thread.
#include <string>

namespace qv {

struct PlaybackDevice {
    int index = -1;    // position in PortAudio's full device list
    std::string name;  // as PortAudio reports it

    bool operator==(const PlaybackDevice&) const = default;
};

}  // namespace qv
