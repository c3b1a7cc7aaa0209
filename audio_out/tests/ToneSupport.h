#pragma once
// Real audio for the microphone tests: the player's status texts, a
// simulated phone with a receiver filling its queues, and the check of a
// recorded tone against the simulator's own samples. The test's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include "audio_out/VirtualMicPlayer.h"
#include "testsupport/PhoneSimProcess.h"
#include "testsupport/ToneAnalysis.h"
#include "tools/phone_sim/ToneGenerator.h"
#include "zt6s/ReceiverLoop.h"

namespace qv::test {

using namespace std::chrono_literals;

class StatusLog {
public:
    VirtualMicPlayer::StatusCallback callback() {
        return [this](const std::string& text) {
            std::lock_guard lk(_m);
            _texts.push_back(text);
            _cv.notify_all();
        };
    }
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lk(_m);
        return _cv.wait_for(lk, timeout,
                            [&] { return std::find(_texts.begin(), _texts.end(), text) != _texts.end(); });
    }
    std::vector<std::string> texts() {
        std::lock_guard lk(_m);
        return _texts;
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    std::vector<std::string> _texts;
};

// One phone: the simulator and a receiver thread filling its queues.
struct Phone {
    Phone(std::vector<std::string> sim_options, ReceiverOptions receiver = {}) {
        std::vector<std::string> extra = {"--no-beacon", "--quiet", "--width", "320", "--height", "240"};
        extra.insert(extra.end(), sim_options.begin(), sim_options.end());
        sim = std::make_unique<PhoneSimProcess>("127.0.0.1", extra);
        ready = sim->wait_ready();
        if (!ready) return;
        thread = std::thread([host = sim->host(), port = sim->stream_port(), video = video, audio = audio,
                              stop = stop, receiver] {
            receiver_loop(
                host, port, video, audio, stop, [](const std::string&) {}, receiver);
        });
    }
    ~Phone() {
        stop->set();
        if (thread.joinable()) thread.join();
    }

    std::unique_ptr<PhoneSimProcess> sim;
    bool ready = false;
    std::shared_ptr<FrameBuffer> video = std::make_shared<FrameBuffer>();
    std::shared_ptr<AudioBuffer> audio = std::make_shared<AudioBuffer>();
    std::shared_ptr<StopEvent> stop = std::make_shared<StopEvent>();
    std::thread thread;
};

inline std::uintmax_t file_frames(const std::filesystem::path& file, int channels) {
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
    return ec ? 0 : bytes / (2 * static_cast<std::uintmax_t>(channels));
}

// Waits until the tap holds `frames` frames in that format.
inline bool wait_frames(const std::filesystem::path& file, int channels, std::uintmax_t frames,
                        std::chrono::milliseconds timeout = 30s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (file_frames(file, channels) < frames) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);  // the device takes frames at its own pace; look again
    }
    return true;
}

// The simulator's tone, sample by sample, on one channel.
inline std::vector<std::int16_t> tone(int rate, double hz, std::size_t frames) {
    sim::ToneGenerator gen(rate, 1, hz);
    const std::vector<std::uint8_t> bytes = gen.next(static_cast<int>(frames));
    std::vector<std::int16_t> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return out;
}

struct ToneCheck {
    bool found = false;       // the tone is there at all
    std::size_t longest = 0;  // the longest stretch, in frames, that equals the tone exactly
    std::size_t longest_at = 0;
    int breaks = 0;           // how often the tone broke off (a gap, a jump, other samples)
    double frequency_hz = 0;  // from the zero crossings of the longest stretch
    double rms = 0;
};

// Compares `got` from `skip` frames after its first sound with the
// simulator's tone, sample by sample: each time the tone breaks off, it is
// looked for again (its phase repeats every rate / gcd(rate, hz) frames)
// and compared on from there. A stream's first chunks go into an empty
// device, which then takes silence until its buffer is full, so the check
// of steady playing starts a little after the first sound.
inline ToneCheck check_tone(const std::vector<std::int16_t>& got, int rate, int hz, std::size_t skip = 0) {
    ToneCheck c;
    std::size_t pos = 0;
    while (pos < got.size() && got[pos] == 0) ++pos;
    pos += skip;
    const auto cycle = static_cast<std::size_t>(rate / std::gcd(rate, hz));
    constexpr std::size_t PROBE = 64;
    const std::vector<std::int16_t> ref = tone(rate, hz, 2 * cycle + PROBE);
    while (pos + PROBE <= got.size()) {
        std::optional<std::size_t> phase;
        for (std::size_t p = 0; p < cycle && !phase; ++p) {
            bool same = true;
            for (std::size_t i = 0; i < PROBE && same; ++i) same = got[pos + i] == ref[p + i];
            if (same) phase = p;
        }
        if (!phase) {
            pos += PROBE;
            continue;
        }
        c.found = true;
        std::size_t run = 0;
        while (pos + run < got.size() && got[pos + run] == ref[(*phase + run) % cycle]) ++run;
        if (run > c.longest) {
            c.longest = run;
            c.longest_at = pos;
        }
        pos += run;
        if (pos < got.size()) ++c.breaks;
    }
    if (c.found) {
        c.rms = rms(got, c.longest_at, c.longest);
        c.frequency_hz = zero_crossing_hz(got, c.longest_at, c.longest, rate);
    }
    return c;
}

}  // namespace qv::test
