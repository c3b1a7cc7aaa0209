// Built instead of PortAudioBackend.cpp where PortAudio's headers were not
// found: every session fails, so the player says what to install.
#include "audio_out/PortAudioBackend.h"

namespace qv {

namespace {

class MissingPortAudio : public AudioBackend {
public:
    std::string library_name() const override { return PORTAUDIO_LIBRARY_NAME; }
    AudioSessionOpenResult open_session() override {
        return {nullptr, "this build was made without PortAudio's development files"};
    }
};

}  // namespace

std::shared_ptr<AudioBackend> make_portaudio_backend(std::vector<std::filesystem::path>) {
    return std::make_shared<MissingPortAudio>();
}

std::shared_ptr<AudioBackend> default_audio_backend() {
    static const std::shared_ptr<AudioBackend> backend = make_portaudio_backend();
    return backend;
}

}  // namespace qv
