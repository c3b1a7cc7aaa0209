// Ends the way the app does (quick_exit) while a thread of its own is
// inside the audio library, as when the operator closes the app during a
// device listing:
//     audio_end_driver LIBRARY
// opens a session of LIBRARY (the tests' fake library, which writes a
// "begin" line to QV_FAKE_PORTAUDIO_LOG as its Pa_Initialize starts) on a
// thread of its own and ends as soon as that line is there.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "audio_out/PortAudioBackend.h"

int main(int argc, char** argv) {
    const char* log = std::getenv("QV_FAKE_PORTAUDIO_LOG");
    if (argc != 2 || log == nullptr) {
        std::fprintf(stderr, "usage: QV_FAKE_PORTAUDIO_LOG=FILE audio_end_driver LIBRARY\n");
        return 2;
    }
    auto backend = qv::make_portaudio_backend({argv[1]});
    std::thread([backend] { [[maybe_unused]] auto session = backend->open_session(); }).detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("begin") != std::string::npos) std::quick_exit(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "the library was never called\n");
    return 1;
}
