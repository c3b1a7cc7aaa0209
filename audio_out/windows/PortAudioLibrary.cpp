#include "audio_out/PortAudioBackend.h"

namespace qv {

std::vector<std::filesystem::path> portaudio_library_candidates() {
    // The loader looks beside the program first; these are the names
    // PortAudio's Windows builds are shipped under.
    return {"portaudio.dll", "libportaudio.dll", "libportaudio-2.dll", "portaudio_x64.dll"};
}

}  // namespace qv
