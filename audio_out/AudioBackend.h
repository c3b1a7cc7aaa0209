#pragma once
// The audio output library as the microphone player needs it: a session
// with the library initialised, the devices it lists, and output streams of
// signed 16-bit interleaved samples written with blocking writes. PortAudio
// is the real one (PortAudioBackend.h); tests hand in fakes.
//
// Threads: open_session() on any thread, at the same time as others. A
// session and the streams it opened are used by the one thread that opened
// the session (the player thread, or the thread that lists the devices for
// the sidebar); a stream is destroyed before its session. Failures come back
// as result records with the library's own text, never as exceptions.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace qv {

// A device as the library lists it: its index in the library's full list,
// its name and how many output channels it has (0 for a recording-only one).
struct AudioDeviceInfo {
    int index = -1;
    std::string name;
    int max_output_channels = 0;
};

struct AudioWriteResult {
    bool ok = false;
    std::string message;     // the library's text on failure
    bool underflow = false;  // ok, but the device ran dry before this write
};

// An open, started output stream; destroying it closes it (a failure to
// close is ignored: nothing can be done about it).
class AudioOutputStream {
public:
    virtual ~AudioOutputStream() = default;
    // Writes `frames` frames of interleaved signed 16-bit little-endian
    // samples (`pcm` holds exactly frames x channels x 2 bytes). Blocks until
    // the device has taken them, which paces the caller at the device's rate.
    virtual AudioWriteResult write(std::span<const std::uint8_t> pcm, unsigned long frames) = 0;
    // How many frames a write could take now without blocking; absent when
    // the library cannot say. Called on the writing thread.
    virtual std::optional<long> write_available() = 0;
    // The delay from a write to the device's output, as the library estimates it.
    virtual double output_latency_s() const = 0;
};

struct AudioStreamOpenResult {
    std::unique_ptr<AudioOutputStream> stream;  // absent on failure
    std::string message;                        // the library's text on failure

    bool ok() const { return stream != nullptr; }
};

// The library, initialised for as long as the session lives. The device
// list is the one the library had when the session began.
class AudioSession {
public:
    virtual ~AudioSession() = default;
    // How many devices the library lists; absent when it cannot say.
    virtual std::optional<int> device_count() = 0;
    // One device of the full list; absent when the library fails to describe it.
    virtual std::optional<AudioDeviceInfo> device(int index) = 0;
    // The library's default output device; absent when it has none or the
    // question fails.
    virtual std::optional<int> default_output_device() = 0;
    // Opens and starts a stream on `device`: `sample_rate` Hz, `channels`
    // channels of signed 16-bit samples, the device's default low output
    // latency as the suggested latency and `frames_per_buffer` frames per
    // buffer, for blocking writes.
    virtual AudioStreamOpenResult open_output(int device, int sample_rate, int channels,
                                              unsigned long frames_per_buffer) = 0;
};

struct AudioSessionOpenResult {
    std::unique_ptr<AudioSession> session;  // absent when the library cannot be loaded
    std::string message;                    // why, in the loader's or the library's words

    bool ok() const { return session != nullptr; }
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // The library's name as the operator is told to install it ("PortAudio").
    virtual std::string library_name() const = 0;
    virtual AudioSessionOpenResult open_session() = 0;
};

}  // namespace qv
