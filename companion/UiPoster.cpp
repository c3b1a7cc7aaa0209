#include "companion/UiPoster.h"

#include <QMetaObject>

namespace qv {

std::shared_ptr<UiPoster> UiPoster::create(QObject* context) {
    return std::shared_ptr<UiPoster>(new UiPoster(context));
}

bool UiPoster::post(std::function<void()> fn) {
    std::lock_guard lk(_m);
    if (!_open || !_context) return false;
    // Queued: the step runs on the context's thread, after those posted
    // before it. A failure to queue (no event loop) drops the step.
    return QMetaObject::invokeMethod(
        _context,
        [self = weak_from_this(), fn = std::move(fn)] {
            auto poster = self.lock();
            if (poster && poster->is_open()) fn();
        },
        Qt::QueuedConnection);
}

bool UiPoster::post_unless_closing(std::function<void()> fn) {
    {
        std::lock_guard lk(_m);
        if (_closing) return false;
    }
    return post(std::move(fn));
}

void UiPoster::begin_closing() {
    std::lock_guard lk(_m);
    _closing = true;
}

void UiPoster::close() {
    std::lock_guard lk(_m);
    _open = false;
}

bool UiPoster::is_open() const {
    std::lock_guard lk(_m);
    return _open;
}

}  // namespace qv
