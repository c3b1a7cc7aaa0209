#pragma once
// A scripted audio library for the player's tests: the devices it lists,
// which formats it refuses, when a write fails, and a record of every
// stream it opened and every write, paced like a device (a write of N
// frames takes N / rate seconds), so the player runs as it does against a
// real one.
//
// Threads: the test thread scripts and reads it; the player thread (and a
// listing thread) call into it. One lock guards everything; wait_until()
// wakes on every change.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_out/AudioBackend.h"

namespace qv::test {

struct FakeWrite {
    std::vector<std::uint8_t> pcm;
    unsigned long frames = 0;
    bool silence = false;  // every byte zero
};

struct FakeStreamRecord {
    int device = -1;
    int rate = 0;
    int channels = 0;
    bool open = true;
    std::vector<FakeWrite> writes;
};

struct FakeAudioScript {
    std::optional<std::string> load_error;  // open_session fails with it
    std::optional<int> count_override;      // device_count answers this (absent: the list's size)
    bool count_fails = false;
    std::optional<int> fail_from;  // device(i) fails for i >= this
    std::vector<AudioDeviceInfo> devices;
    std::optional<int> default_output;
    std::set<std::pair<int, int>> refused;        // (rate, channels) open_output refuses
    std::optional<std::size_t> fail_write_after;  // writes that succeed before every later one fails
    double pace = 1.0;                            // fraction of real time a write takes
    // When not 0: the device holds up to this many frames and plays them at
    // its rate; a write blocks only while the buffer is full, and
    // write_available() says how much room there is (0: every write takes
    // its frames' time and the room is unknown).
    long buffer_frames = 0;
};

class FakeAudioBackend : public AudioBackend {
public:
    explicit FakeAudioBackend(FakeAudioScript script = {}) : _script(std::move(script)) {}

    std::string library_name() const override { return "PortAudio"; }

    AudioSessionOpenResult open_session() override {
        std::lock_guard lk(_m);
        ++_sessions_opened;
        if (_script.load_error) return {nullptr, *_script.load_error};
        ++_sessions_live;
        _cv.notify_all();
        return {std::make_unique<Session>(this), {}};
    }

    // --- what the test reads ------------------------------------------------
    template <class Pred>
    bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lk(_m);
        return _cv.wait_for(lk, timeout, [&] { return pred(*this); });
    }
    // Under the lock only (inside wait_until, or through snapshot()).
    const std::vector<FakeStreamRecord>& streams() const { return _streams; }
    int sessions_live() const { return _sessions_live; }
    int sessions_opened() const { return _sessions_opened; }
    int streams_live() const { return _streams_live; }
    int most_streams_live() const { return _most_streams_live; }

    std::vector<FakeStreamRecord> snapshot() {
        std::lock_guard lk(_m);
        return _streams;
    }
    void script(const std::function<void(FakeAudioScript&)>& change) {
        std::lock_guard lk(_m);
        change(_script);
    }

private:
    class Stream : public AudioOutputStream {
    public:
        Stream(FakeAudioBackend* owner, std::size_t id) : _owner(owner), _id(id) {}
        ~Stream() override {
            std::lock_guard lk(_owner->_m);
            _owner->_streams[_id].open = false;
            --_owner->_streams_live;
            _owner->_cv.notify_all();
        }
        AudioWriteResult write(std::span<const std::uint8_t> pcm, unsigned long frames) override {
            double seconds = 0;
            {
                std::lock_guard lk(_owner->_m);
                FakeStreamRecord& r = _owner->_streams[_id];
                if (_owner->_script.fail_write_after &&
                    _owner->_writes >= *_owner->_script.fail_write_after) {
                    return {false, "Device unavailable", false};
                }
                ++_owner->_writes;
                FakeWrite w;
                w.pcm.assign(pcm.begin(), pcm.end());
                w.frames = frames;
                w.silence = true;
                for (std::uint8_t b : pcm) w.silence = w.silence && b == 0;
                r.writes.push_back(std::move(w));
                const long capacity = _owner->_script.buffer_frames;
                if (capacity > 0) {
                    _drain(r.rate);
                    const double over =
                        _buffered + static_cast<double>(frames) - static_cast<double>(capacity);
                    seconds = over > 0 ? over / r.rate : 0.0;
                    _buffered += static_cast<double>(frames);
                } else {
                    seconds = static_cast<double>(frames) / r.rate * _owner->_script.pace;
                }
                _owner->_cv.notify_all();
            }
            // The device takes the frames at its own rate.
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            return {true, {}, false};
        }
        std::optional<long> write_available() override {
            std::lock_guard lk(_owner->_m);
            const long capacity = _owner->_script.buffer_frames;
            if (capacity <= 0) return std::nullopt;
            _drain(_owner->_streams[_id].rate);
            return std::max(0L, capacity - static_cast<long>(_buffered));
        }
        double output_latency_s() const override { return 0.01; }

    private:
        // Under the owner's lock: what the device played since last asked.
        void _drain(int rate) {
            const auto now = std::chrono::steady_clock::now();
            if (_since) {
                _buffered =
                    std::max(0.0, _buffered - std::chrono::duration<double>(now - *_since).count() * rate);
            }
            _since = now;
        }

        FakeAudioBackend* _owner;
        std::size_t _id;
        double _buffered = 0;  // frames the device still holds
        std::optional<std::chrono::steady_clock::time_point> _since;
    };

    class Session : public AudioSession {
    public:
        explicit Session(FakeAudioBackend* owner) : _owner(owner) {}
        ~Session() override {
            std::lock_guard lk(_owner->_m);
            --_owner->_sessions_live;
            _owner->_cv.notify_all();
        }
        std::optional<int> device_count() override {
            std::lock_guard lk(_owner->_m);
            const FakeAudioScript& s = _owner->_script;
            if (s.count_fails) return std::nullopt;
            return s.count_override ? *s.count_override : static_cast<int>(s.devices.size());
        }
        std::optional<AudioDeviceInfo> device(int index) override {
            std::lock_guard lk(_owner->_m);
            const FakeAudioScript& s = _owner->_script;
            if (s.fail_from && index >= *s.fail_from) return std::nullopt;
            if (index < 0 || index >= static_cast<int>(s.devices.size())) return std::nullopt;
            AudioDeviceInfo d = s.devices[static_cast<std::size_t>(index)];
            d.index = index;
            return d;
        }
        std::optional<int> default_output_device() override {
            std::lock_guard lk(_owner->_m);
            return _owner->_script.default_output;
        }
        AudioStreamOpenResult open_output(int device, int rate, int channels, unsigned long) override {
            std::lock_guard lk(_owner->_m);
            if (_owner->_script.refused.count({rate, channels})) return {nullptr, "Invalid sample rate"};
            _owner->_streams.push_back({device, rate, channels, true, {}});
            ++_owner->_streams_live;
            _owner->_most_streams_live = std::max(_owner->_most_streams_live, _owner->_streams_live);
            _owner->_cv.notify_all();
            return {std::make_unique<Stream>(_owner, _owner->_streams.size() - 1), {}};
        }

    private:
        FakeAudioBackend* _owner;
    };

    std::mutex _m;
    std::condition_variable _cv;
    FakeAudioScript _script;
    std::vector<FakeStreamRecord> _streams;
    std::size_t _writes = 0;
    int _sessions_opened = 0;
    int _sessions_live = 0;
    int _streams_live = 0;
    int _most_streams_live = 0;
};

inline FakeAudioScript script_failing_to_load(std::string message) {
    FakeAudioScript s;
    s.load_error = std::move(message);
    return s;
}

inline FakeAudioScript script_listing(std::vector<AudioDeviceInfo> devices, bool count_fails = false) {
    FakeAudioScript s;
    s.devices = std::move(devices);
    s.count_fails = count_fails;
    return s;
}

// Devices as a real library lists them: index i of the full list.
inline std::vector<AudioDeviceInfo> output_devices(std::vector<std::string> names) {
    std::vector<AudioDeviceInfo> out;
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back({static_cast<int>(i), names[i], 2});
    return out;
}

}  // namespace qv::test
