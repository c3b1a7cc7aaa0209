#pragma once
// The virtual microphone as the app drives it: the current player (`vmic`)
// with its start, its replacement on "Apply mic" and its stop at shutdown,
// and the playback device list behind the sidebar's device box.
//
// Threads: every method on the UI thread. The device list is read on a
// short-lived thread of its own ("Quillmarsh-Devs"), since the audio library
// may take a while to look at the devices, and comes back through
// `hooks.post`; only the newest listing's result is shown. restart() never
// waits: the new player's own thread lets the old one close the device
// first. stop() waits up to stop_wait for the player thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_out/AudioBackend.h"
#include "audio_out/VirtualMicPlayer.h"
#include "zt6s/AudioRouter.h"

namespace qv {

struct VirtualMicHooks {
    // Hands a step to the UI thread from any thread, in posting order; the
    // step is dropped once the application is closing.
    std::function<void(std::function<void()>)> post;
    // Any thread: the player's status texts (the audio status line).
    VirtualMicPlayer::StatusCallback audio_status;
    // UI thread: the device box's current text.
    std::function<std::string()> device_text;
    // UI thread: the device box's new entries and its text.
    std::function<void(const std::vector<std::string>& entries, const std::string& text)> show_devices;
};

class VirtualMicControl {
public:
    VirtualMicControl(std::shared_ptr<AudioRouter> router, VirtualMicHooks hooks,
                      std::shared_ptr<AudioBackend> backend, VirtualMicOptions options = {});
    // Stops the player, as stop().
    ~VirtualMicControl();
    VirtualMicControl(const VirtualMicControl&) = delete;
    VirtualMicControl& operator=(const VirtualMicControl&) = delete;

    // A new player for `device_text`, started; the one before is told to end
    // and the new one waits for it (up to stop_wait) before it opens a device.
    void restart(const std::string& device_text);
    // Stops the player, if any, waiting up to stop_wait for its thread.
    void stop();
    // Lists the playback devices again; the device box gets "Auto (virtual
    // cable)" and "{index}: {name}" per device, and keeps its text only when
    // that is still one of them. The player is not restarted.
    void refresh_devices();

    // The current player; null before the first restart() and after stop().
    VirtualMicPlayer* vmic() const { return _vmic.get(); }

private:
    const std::shared_ptr<AudioRouter> _router;
    const VirtualMicHooks _hooks;
    const std::shared_ptr<AudioBackend> _backend;
    const VirtualMicOptions _options;
    std::unique_ptr<VirtualMicPlayer> _vmic;
    std::uint64_t _listing = 0;                              // the newest listing asked for
    std::shared_ptr<int> _alive = std::make_shared<int>(0);  // posted steps check it
};

}  // namespace qv
