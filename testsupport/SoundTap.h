#pragma once
// A playback device that records what is played into it, for tests and
// benchmarks that drive the real audio library: a private JACK server on
// its dummy driver (which takes samples at its rate in real time, as a
// sound card would) and an ALSA configuration, installed in this process's
// environment, with the devices
//   decoy_speakers   plays into the JACK server (listed first, and the
//                    library's default: a wrong choice lands here)
//   quillmarsh_tap   records every frame written to it, in the writer's own
//                    format, to tap_file(rate, channels), then plays it on
//                    through a format converter into the JACK server
// "quillmarsh" is one of the virtual cable's name hints, so the automatic
// device choice picks the tap.
//
// The audio library reads the environment when it first starts, so the tap
// is set up once per process, before that (process_tap()), and kept until
// the process ends; the JACK server is told to end with it, also when the
// process dies, as long as the thread that first called process_tap() lived
// as long (a test's main thread). Linux only.
//
// Threads: process_tap() and the accessors on any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

class ChildProcess;

class SoundTap {
public:
    static constexpr const char* TAP_DEVICE = "quillmarsh_tap";
    static constexpr const char* DECOY_DEVICE = "decoy_speakers";
    static constexpr int SERVER_RATE_HZ = 48000;

    // The process's tap, started on the first call; null (and `message`
    // says why) when the JACK server could not be started.
    static SoundTap* process_tap(std::string* message);

    // The file that holds what was written in that format since a stream in
    // it was last opened (each open starts it anew; absent before the first).
    std::filesystem::path tap_file(int rate, int channels) const;
    // The environment entries (NAME=value) that give a child process the
    // same devices.
    const std::vector<std::string>& environment() const { return _environment; }
    const std::filesystem::path& dir() const { return _dir; }

    // The environment entries for a child that sees no playback device at
    // all (ALSA's base configuration on a machine without a sound card, no
    // user configuration, no JACK server); `dir` stands in as its home.
    static std::vector<std::string> no_device_environment(const std::filesystem::path& dir);

    SoundTap() = default;  // use process_tap()
    ~SoundTap();
    SoundTap(const SoundTap&) = delete;
    SoundTap& operator=(const SoundTap&) = delete;

private:
    std::filesystem::path _dir;
    std::vector<std::string> _environment;
    std::unique_ptr<ChildProcess> _server;
};

// Signed 16-bit little-endian samples of channel `channel` of an
// interleaved file.
std::vector<std::int16_t> read_channel(const std::filesystem::path& file, int channels, int channel);

}  // namespace qv::test
