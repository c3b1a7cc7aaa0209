#include <cstdlib>

#include "audio_out/PortAudioBackend.h"

namespace qv {

std::vector<std::filesystem::path> portaudio_library_candidates() {
    return {"libportaudio.so.2", "libportaudio.so"};
}

namespace {

// Debian's PortAudio looks for a JACK server when it starts, and JACK's
// client library would otherwise start a server of its own for us. A value
// the user set is kept.
//
// Set while the program is still loading, before main and so before any
// thread: setenv beside a thread that reads the environment (the gamepad
// layer's start, the image and camera libraries, Qt) can crash the reader,
// and the device list loads PortAudio on a thread of its own while those
// run. Every program that links the backend, the test programs among them,
// gets it without a step in its main.
[[maybe_unused]] const bool jack_server_start_off = [] {
    ::setenv("JACK_NO_START_SERVER", "1", 0);
    return true;
}();

}  // namespace

}  // namespace qv
