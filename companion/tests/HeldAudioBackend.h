#pragma once
// An audio library that keeps whoever opens it waiting until the test
// releases it, and then is not there: for tests of the shell that look at
// the audio status line's own texts, which a microphone player on the
// machine's real devices would overwrite at a moment of its own choosing.
//
// Threads: open_session() on the player's (or a device listing's) thread;
// release() on the test's thread, before the app closes.
#include <condition_variable>
#include <mutex>

#include "audio_out/AudioBackend.h"

namespace qv::test {

class HeldAudioBackend : public AudioBackend {
public:
    std::string library_name() const override { return "PortAudio"; }
    AudioSessionOpenResult open_session() override {
        std::unique_lock lk(_m);
        _cv.wait(lk, [&] { return _released; });
        return {nullptr, "held by the test"};
    }
    void release() {
        {
            std::lock_guard lk(_m);
            _released = true;
        }
        _cv.notify_all();
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    bool _released = false;
};

}  // namespace qv::test
