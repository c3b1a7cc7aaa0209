#include "audio_out/PortAudioBackend.h"

#include <portaudio.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/DynamicLibrary.h"

namespace qv {

namespace {

// How long the end of the process waits for a call into the library that
// is under way (a device listing takes well under a second on a sound
// system that works).
constexpr std::chrono::milliseconds END_WAIT{1500};

// One lock for every call into the library but a stream's writes, for
// every backend of the process: PortAudio's state (its initialisation
// count, its host APIs) is the process's, however many backends call it.
// Never destroyed, so a thread still inside the library at the end meets
// no lock torn down under it.
std::timed_mutex& library_lock() {
    static auto* lock = new std::timed_mutex;
    return *lock;
}

// A process that ends while one of its threads is inside the library can
// leave a lock held that other processes share: JACK's client keeps its
// metadata in a database under /dev/shm whose locks outlive a process that
// ends in the middle of an update, and every JACK program of the user, its
// server included, then waits on them for good. The app and the test
// programs end with quick_exit; this handler waits for the call under way
// (up to END_WAIT, after which the process ends regardless) and lets no
// other begin.
void hold_library_to_the_end() { (void)library_lock().try_lock_for(END_WAIT); }

void hold_library_at_quick_exit() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::at_quick_exit(hold_library_to_the_end); });
}

// The loaded library and its entry points. Sessions and streams hold it, so
// it stays loaded while any of them (or a player thread that stop() let go)
// is inside it.
struct PaApi {
    std::unique_ptr<DynamicLibrary> library;
    // Every call but Pa_WriteStream is made under this lock.
    std::timed_mutex& lock = library_lock();

    decltype(&Pa_Initialize) initialize = nullptr;
    decltype(&Pa_Terminate) terminate = nullptr;
    decltype(&Pa_GetErrorText) error_text = nullptr;
    decltype(&Pa_GetLastHostErrorInfo) host_error = nullptr;
    decltype(&Pa_GetDeviceCount) device_count = nullptr;
    decltype(&Pa_GetDeviceInfo) device_info = nullptr;
    decltype(&Pa_GetDefaultOutputDevice) default_output = nullptr;
    decltype(&Pa_OpenStream) open_stream = nullptr;
    decltype(&Pa_StartStream) start_stream = nullptr;
    decltype(&Pa_CloseStream) close_stream = nullptr;
    decltype(&Pa_WriteStream) write_stream = nullptr;
    decltype(&Pa_GetStreamInfo) stream_info = nullptr;
    decltype(&Pa_GetStreamWriteAvailable) write_available = nullptr;

    // The library's text for `err`; for a host error, the host's own words
    // too. Called under `lock`, except from the writing thread, where
    // Pa_GetErrorText only reads a constant table.
    std::string text(PaError err) const {
        std::string out = error_text(err);
        if (err == paUnanticipatedHostError && host_error != nullptr) {
            const PaHostErrorInfo* info = host_error();
            if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') {
                out += std::string(": ") + info->errorText;
            }
        }
        return out;
    }
};

template <class Fn>
bool bind(const DynamicLibrary& lib, const char* name, Fn& fn, std::string& message) {
    DynamicLibrarySymbol s = lib.symbol(name);
    if (!s.ok()) {
        message = s.message;
        return false;
    }
    fn = reinterpret_cast<Fn>(s.address);
    return true;
}

class PaOutputStream : public AudioOutputStream {
public:
    PaOutputStream(std::shared_ptr<PaApi> api, PaStream* stream, int channels)
        : _api(std::move(api)), _stream(stream), _channels(channels) {}
    ~PaOutputStream() override {
        // Closing an active stream discards what it still holds, as an abort
        // would; its result is of no use to anyone.
        std::lock_guard lk(_api->lock);
        _api->close_stream(_stream);
    }

    AudioWriteResult write(std::span<const std::uint8_t> pcm, unsigned long frames) override {
        if (pcm.size() < static_cast<std::size_t>(frames) * 2 * _channels) {
            return {false, "short buffer", false};
        }
        const PaError err = _api->write_stream(_stream, pcm.data(), frames);
        if (err == paNoError) return {true, {}, false};
        // The device ran dry since the last write (nothing was on Program):
        // PortAudio has played silence meanwhile and has taken these frames.
        if (err == paOutputUnderflowed) return {true, {}, true};
        return {false, _api->text(err), false};
    }

    std::optional<long> write_available() override {
        const long n = _api->write_available(_stream);
        if (n < 0) return std::nullopt;
        return n;
    }

    double output_latency_s() const override {
        std::lock_guard lk(_api->lock);
        const PaStreamInfo* info = _api->stream_info(_stream);
        return info != nullptr ? info->outputLatency : 0.0;
    }

private:
    std::shared_ptr<PaApi> _api;
    PaStream* _stream;
    int _channels;
};

class PaSession : public AudioSession {
public:
    explicit PaSession(std::shared_ptr<PaApi> api) : _api(std::move(api)) {}
    ~PaSession() override {
        std::lock_guard lk(_api->lock);
        _api->terminate();
    }

    std::optional<int> device_count() override {
        std::lock_guard lk(_api->lock);
        const PaDeviceIndex n = _api->device_count();
        if (n < 0) return std::nullopt;
        return n;
    }

    std::optional<AudioDeviceInfo> device(int index) override {
        std::lock_guard lk(_api->lock);
        const PaDeviceInfo* info = _api->device_info(index);
        if (info == nullptr) return std::nullopt;
        return AudioDeviceInfo{index, info->name != nullptr ? info->name : "", info->maxOutputChannels};
    }

    std::optional<int> default_output_device() override {
        std::lock_guard lk(_api->lock);
        const PaDeviceIndex d = _api->default_output();
        if (d == paNoDevice || d < 0) return std::nullopt;
        return d;
    }

    AudioStreamOpenResult open_output(int device, int sample_rate, int channels,
                                      unsigned long frames_per_buffer) override {
        std::lock_guard lk(_api->lock);
        const PaDeviceInfo* info = _api->device_info(device);
        if (info == nullptr) return {nullptr, _api->text(paInvalidDevice)};
        PaStreamParameters out{};
        out.device = device;
        out.channelCount = channels;
        out.sampleFormat = paInt16;
        out.suggestedLatency = info->defaultLowOutputLatency;
        out.hostApiSpecificStreamInfo = nullptr;
        PaStream* stream = nullptr;
        PaError err = _api->open_stream(&stream, nullptr, &out, static_cast<double>(sample_rate),
                                        frames_per_buffer, paNoFlag, nullptr, nullptr);
        if (err != paNoError) return {nullptr, _api->text(err)};
        err = _api->start_stream(stream);
        if (err != paNoError) {
            std::string message = _api->text(err);
            _api->close_stream(stream);
            return {nullptr, message};
        }
        return {std::make_unique<PaOutputStream>(_api, stream, channels), {}};
    }

private:
    std::shared_ptr<PaApi> _api;
};

class PortAudioBackend : public AudioBackend {
public:
    explicit PortAudioBackend(std::vector<std::filesystem::path> candidates)
        : _candidates(std::move(candidates)) {}

    std::string library_name() const override { return PORTAUDIO_LIBRARY_NAME; }

    AudioSessionOpenResult open_session() override {
        std::shared_ptr<PaApi> api;
        {
            std::lock_guard lk(_load_lock);
            if (!_api) {
                std::string message;
                _api = _load(message);
                if (!_api) return {nullptr, message};
            }
            api = _api;
        }
        std::lock_guard lk(api->lock);
        const PaError err = api->initialize();
        if (err != paNoError) {
            std::string message = api->text(err);
            // A failed Pa_Initialize leaves nothing to terminate.
            return {nullptr, message};
        }
        return {std::make_unique<PaSession>(api), {}};
    }

private:
    std::shared_ptr<PaApi> _load(std::string& message) {
        std::string first_failure;
        for (const auto& path : _candidates) {
            // Kept loaded to the end: PortAudio's host APIs (JACK's client
            // among them) keep threads and exit handlers of their own.
            DynamicLibraryOpenResult r = DynamicLibrary::open(path, /*stay_loaded=*/true);
            if (!r.ok()) {
                if (first_failure.empty()) first_failure = r.message;
                continue;
            }
            auto api = std::make_shared<PaApi>();
            std::string why;
            const DynamicLibrary& lib = *r.library;
            if (bind(lib, "Pa_Initialize", api->initialize, why) &&
                bind(lib, "Pa_Terminate", api->terminate, why) &&
                bind(lib, "Pa_GetErrorText", api->error_text, why) &&
                bind(lib, "Pa_GetLastHostErrorInfo", api->host_error, why) &&
                bind(lib, "Pa_GetDeviceCount", api->device_count, why) &&
                bind(lib, "Pa_GetDeviceInfo", api->device_info, why) &&
                bind(lib, "Pa_GetDefaultOutputDevice", api->default_output, why) &&
                bind(lib, "Pa_OpenStream", api->open_stream, why) &&
                bind(lib, "Pa_StartStream", api->start_stream, why) &&
                bind(lib, "Pa_CloseStream", api->close_stream, why) &&
                bind(lib, "Pa_WriteStream", api->write_stream, why) &&
                bind(lib, "Pa_GetStreamInfo", api->stream_info, why) &&
                bind(lib, "Pa_GetStreamWriteAvailable", api->write_available, why)) {
                api->library = std::move(r.library);
                hold_library_at_quick_exit();
                return api;
            }
            if (first_failure.empty()) first_failure = why;
        }
        message = first_failure.empty() ? "no library to load" : first_failure;
        return nullptr;
    }

    const std::vector<std::filesystem::path> _candidates;
    std::mutex _load_lock;
    std::shared_ptr<PaApi> _api;  // guarded by _load_lock; kept once loaded
};

}  // namespace

std::shared_ptr<AudioBackend> make_portaudio_backend(std::vector<std::filesystem::path> candidates) {
    return std::make_shared<PortAudioBackend>(std::move(candidates));
}

std::shared_ptr<AudioBackend> default_audio_backend() {
    static const std::shared_ptr<AudioBackend> backend = make_portaudio_backend();
    return backend;
}

}  // namespace qv
