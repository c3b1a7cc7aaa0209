#include "zt6s/AudioRouter.h"

#include <utility>

namespace qv {

void AudioRouter::set_active(std::shared_ptr<AudioBuffer> buffer) {
    std::shared_ptr<AudioBuffer> previous;
    {
        std::lock_guard lk(_lock);
        previous = std::exchange(_active, std::move(buffer));
    }
    // `previous` may be the last holder; it is released here, outside the lock.
}

std::shared_ptr<AudioBuffer> AudioRouter::get_active() const {
    std::lock_guard lk(_lock);
    return _active;
}

}  // namespace qv
