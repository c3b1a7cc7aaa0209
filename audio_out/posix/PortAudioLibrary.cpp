#include "audio_out/PortAudioLibrary.h"

#include <cstdlib>

#include "audio_out/PortAudioBackend.h"

namespace qv {

std::vector<std::filesystem::path> portaudio_library_candidates() {
    return {"libportaudio.so.2", "libportaudio.so"};
}

void prepare_portaudio_environment() {
    // Debian's PortAudio looks for a JACK server when it starts, and JACK's
    // client library would otherwise start a server of its own for us. A
    // value the user set is kept.
    ::setenv("JACK_NO_START_SERVER", "1", 0);
}

}  // namespace qv
