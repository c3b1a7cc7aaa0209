/*
 * Drives one current player and fills the device box without blocking the UI thread. restart()
 * swaps players by handing the old one's end event to the new one, while stop() waits for the
 * thread. refresh_devices() lists on a background thread and posts the result back, where `_alive`
 * and `_listing` decide whether it is still wanted.
 */
#include "audio_out/VirtualMicControl.h"

#include <exception>

#include "audio_out/PlaybackDevices.h"
#include "platform/Thread.h"

namespace qv {

VirtualMicControl::VirtualMicControl(std::shared_ptr<AudioRouter> router, VirtualMicHooks hooks,
                                     std::shared_ptr<AudioBackend> backend, VirtualMicOptions options)
    : _router(std::move(router)), _hooks(std::move(hooks)), _backend(std::move(backend)), _options(options) {}

VirtualMicControl::~VirtualMicControl() { stop(); }

void VirtualMicControl::restart(const std::string& device_text) {
    std::shared_ptr<const StopEvent> previous;
    // request_stop() must come before the assignment below: it forgets the old thread, so the old
    // player's destructor, which calls stop(), finds nothing to wait for.
    if (_vmic) previous = _vmic->request_stop();
    _vmic = std::make_unique<VirtualMicPlayer>(_router, device_text, _hooks.audio_status, _backend, _options);
    if (previous) _vmic->wait_for_before_start(std::move(previous));
    _vmic->start();
}

void VirtualMicControl::stop() {
    if (!_vmic) return;
    _vmic->stop();
    _vmic.reset();
}

void VirtualMicControl::refresh_devices() {
    const std::uint64_t listing = ++_listing;
    std::weak_ptr<int> alive = _alive;
    try {
        // The thread may outlive the control, so it owns copies of the backend and of post; `this`
        // is just carried along until the posted step has checked `alive`.
        start_background_thread("Quillmarsh-Devs", [backend = _backend, post = _hooks.post, listing, alive,
                                                    this] {
            std::vector<std::string> entries;
            try {
                entries = mic_device_entries(list_playback_devices(*backend));
            } catch (const std::exception&) {
                return;  // the box keeps the entries it has
            }
            post([entries = std::move(entries), listing, alive, this] {
                // On the UI thread, where the control is destroyed: the check holds.
                if (alive.expired() || listing != _listing) return;
                _hooks.show_devices(entries, mic_device_text_after_refresh(entries, _hooks.device_text()));
            });
        });
    } catch (const std::exception&) {
        // No thread to list with: the box keeps the entries it has.
    }
}

}  // namespace qv
