#pragma once
// PortAudio as the audio output library, loaded at run time with the
// platform's loader (one source file per platform names the library files
// to try), so the app runs on without it and says what to install.
//
// PortAudio itself is not thread-safe outside stream writes: every call but
// Pa_WriteStream is made under one lock of the loaded library, so the player
// thread and a device listing for the sidebar may run at the same time. The
// lock is the process's, whatever backend calls; once the library is
// loaded, std::quick_exit waits (a bounded while) for the call under way and
// lets no other begin, since a process that ends inside the library can
// leave JACK's shared locks held for every other JACK program. Each
// session is one Pa_Initialize / Pa_Terminate pair; PortAudio counts them,
// so the devices a session lists are those of the first session still open.
//
// Threads: as AudioBackend.h. Any thread may use default_audio_backend().
#include <filesystem>
#include <memory>
#include <vector>

#include "audio_out/AudioBackend.h"

namespace qv {

inline constexpr const char* PORTAUDIO_LIBRARY_NAME = "PortAudio";

// The library files tried in turn (platform file): names the loader looks
// up in its usual places.
std::vector<std::filesystem::path> portaudio_library_candidates();

// A backend that loads the first of `candidates` that loads (on its first
// session, then keeps it). When none loads, open_session() fails with the
// loader's text for the first candidate.
std::shared_ptr<AudioBackend> make_portaudio_backend(
    std::vector<std::filesystem::path> candidates = portaudio_library_candidates());

// The process's one PortAudio backend.
std::shared_ptr<AudioBackend> default_audio_backend();

}  // namespace qv
