// Two backends as one: the first's devices, then the second's, numbered on.
#include "audio_out/PipeWireMicBackend.h"
#include "audio_out/PortAudioBackend.h"

namespace qv {

namespace {

// Joins two sessions in one index space: the first's devices keep their indexes and the second's
// follow, shifted by _first_count. With 1 device in the first, joined index 3 is the second's
// index 2. Either pointer may be null when its backend failed to open.
class JoinedSession : public AudioSession {
public:
    JoinedSession(std::unique_ptr<AudioSession> first, std::unique_ptr<AudioSession> second)
        : _first(std::move(first)), _second(std::move(second)) {
        // Counted once, so the shift stays the same for the whole session. A missing first
        // session, or one that cannot count, gives 0 and leaves the second's indexes unshifted.
        if (_first) _first_count = _first->device_count().value_or(0);
    }
    std::optional<int> device_count() override {
        std::optional<int> rest = _second ? _second->device_count() : std::optional<int>(0);
        // When the second cannot count, the first's devices are still offered; with none there,
        // the failure is passed on instead of a count of 0.
        if (!rest) return _first_count > 0 ? std::optional<int>(_first_count) : std::nullopt;
        return _first_count + *rest;
    }
    std::optional<AudioDeviceInfo> device(int index) override {
        std::optional<AudioDeviceInfo> d;
        if (index < _first_count) {
            d = _first->device(index);
        } else if (_second) {
            d = _second->device(index - _first_count);
        }
        // The inner session numbers from its own 0; callers need the joined index to hand to
        // open_output().
        if (d) d->index = index;
        return d;
    }
    std::optional<int> default_output_device() override {
        if (_second) {
            // The first session's default is never asked for. A default of 2 behind one first
            // device becomes 3.
            if (auto d = _second->default_output_device()) return *d + _first_count;
        }
        return std::nullopt;
    }
    AudioStreamOpenResult open_output(int device, int sample_rate, int channels,
                                      unsigned long frames_per_buffer) override {
        if (device < _first_count)
            return _first->open_output(device, sample_rate, channels, frames_per_buffer);
        if (!_second) return {nullptr, "no such device"};
        return _second->open_output(device - _first_count, sample_rate, channels, frames_per_buffer);
    }

private:
    std::unique_ptr<AudioSession> _first;
    std::unique_ptr<AudioSession> _second;
    int _first_count = 0;
};

class JoinedBackend : public AudioBackend {
public:
    JoinedBackend(std::shared_ptr<AudioBackend> first, std::shared_ptr<AudioBackend> second)
        : _first(std::move(first)), _second(std::move(second)) {}
    std::string library_name() const override { return _second->library_name(); }
    AudioSessionOpenResult open_session() override {
        AudioSessionOpenResult a = _first->open_session();
        AudioSessionOpenResult b = _second->open_session();
        // One failed side is tolerated and goes into the joined session as null. When both fail,
        // the second's message is reported, in keeping with library_name().
        if (!a.ok() && !b.ok()) return {nullptr, b.message};
        return {std::make_unique<JoinedSession>(std::move(a.session), std::move(b.session)), {}};
    }

private:
    std::shared_ptr<AudioBackend> _first;
    std::shared_ptr<AudioBackend> _second;
};

}  // namespace

std::shared_ptr<AudioBackend> make_microphone_backend(std::shared_ptr<AudioBackend> pipewire,
                                                      std::shared_ptr<AudioBackend> others) {
    return std::make_shared<JoinedBackend>(std::move(pipewire), std::move(others));
}

std::shared_ptr<AudioBackend> default_microphone_backend() {
    // Built on the first call, once even if threads race to it; later calls share the same
    // backend.
    static const std::shared_ptr<AudioBackend> backend =
        make_microphone_backend(make_pipewire_mic_backend(), default_audio_backend());
    return backend;
}

}  // namespace qv
