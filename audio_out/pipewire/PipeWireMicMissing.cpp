// Built instead of PipeWireMicBackend.cpp where libpipewire-0.3 was not
// found (and on systems without PipeWire): there is no PipeWire node.
#include "audio_out/PipeWireMicBackend.h"

namespace qv {

namespace {

class MissingPipeWire : public AudioBackend {
public:
    std::string library_name() const override { return PIPEWIRE_LIBRARY_NAME; }
    AudioSessionOpenResult open_session() override {
        return {nullptr, "this build was made without PipeWire"};
    }
};

}  // namespace

std::shared_ptr<AudioBackend> make_pipewire_mic_backend(PipeWireMicOptions) {
    return std::make_shared<MissingPipeWire>();
}

}  // namespace qv
