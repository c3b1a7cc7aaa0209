#pragma once
// One simulated phone: binds its stream and control ports, then runs the
// video thread (test pattern -> H.264 -> stream), the audio thread (tone
// -> PCM -> stream), the stream and control servers and the beacon sender
// until stopped. Threads: `start` and `stop` by the owner (main); the
// accessors by any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/StopEvent.h"
#include "tools/phone_sim/BeaconSender.h"
#include "tools/phone_sim/ControlServer.h"
#include "tools/phone_sim/H264Encoder.h"
#include "tools/phone_sim/MdnsAnnouncer.h"
#include "tools/phone_sim/SimLog.h"
#include "tools/phone_sim/SimOptions.h"
#include "tools/phone_sim/StreamServer.h"

namespace qv::sim {

class PhoneSim;

struct SimStartResult {
    bool ok = false;
    std::string message;
    std::unique_ptr<PhoneSim> sim;
};

class PhoneSim {
    struct Key {
        explicit Key() = default;
    };

public:
    static SimStartResult start(const SimOptions& options);
    PhoneSim(Key, const SimOptions& options);
    ~PhoneSim();
    PhoneSim(const PhoneSim&) = delete;
    PhoneSim& operator=(const PhoneSim&) = delete;

    // Ends every thread and closes every socket; safe to call twice.
    void stop();

    int stream_port() const { return _stream_port; }
    int control_port() const { return _stream_port + 1; }
    // phone-sim ready: name="..." host=... stream_port=N control_port=N+1 beacon=ADDR:PORT|off pid=N
    std::string ready_line() const;
    // One line with what was done, for the end of the run.
    std::string summary_line() const;
    SimLog& log() { return _log; }

private:
    void _video_loop();
    void _audio_loop();

    SimOptions _opts;
    SimLog _log;
    int _stream_port = 0;
    std::chrono::steady_clock::time_point _t0;
    StopEvent _stop;
    std::atomic<bool> _idr_wanted{false};  // a "request_keyframe" arrived

    std::unique_ptr<H264Encoder> _encoder;  // video thread only, after start
    std::unique_ptr<StreamServer> _stream;
    std::unique_ptr<ControlServer> _control;
    std::unique_ptr<BeaconSender> _beacon;
    std::unique_ptr<MdnsAnnouncer> _mdns;
    std::thread _video;
    std::thread _audio;
    std::thread _wander;  // only with --wander
    std::atomic<std::uint64_t> _frames_encoded{0};
    std::atomic<std::uint64_t> _frames_late{0};
    std::atomic<std::uint64_t> _idr_sent{0};
    bool _stopped = false;
};

}  // namespace qv::sim
