#pragma once
// Says which source's AudioBuffer the microphone player plays: the Program
// source's, or none. It only refers to a buffer, never changes it.
//
// Threads: the UI thread calls set_active (on every cut and when Program is
// cleared); the microphone player calls get_active once per pass and uses
// the buffer after the router's lock is released, so the router's lock and a
// buffer's lock are never held together.
#include <memory>
#include <mutex>

#include "zt6s/AudioBuffer.h"

namespace qv {

class AudioRouter {
public:
    void set_active(std::shared_ptr<AudioBuffer> buffer);
    std::shared_ptr<AudioBuffer> get_active() const;

private:
    mutable std::mutex _lock;
    std::shared_ptr<AudioBuffer> _active;
};

}  // namespace qv
