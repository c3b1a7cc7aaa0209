#pragma once
// Which playback devices there are, which one the microphone player plays
// into, and the sidebar's entries for them.
//
// choose_virtual_mic_device() and the entry helpers are pure; the listing
// functions ask the audio library and run on the thread that holds the
// session (never the UI thread: the library may take a while to look).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_out/AudioBackend.h"
#include "audio_out/PlaybackDevice.h"

namespace qv {

struct VirtualMicChoice {
    std::optional<int> index;  // absent when there is no playback device
    std::string label;         // shown to the operator

    bool operator==(const VirtualMicChoice&) const = default;
};

// Every device with at least one output channel, in the library's order,
// with its index in the full list. A listing that fails part-way keeps the
// devices found before the failure.
std::vector<PlaybackDevice> list_playback_devices(AudioSession& session);
// The same in a session of its own; empty when the library cannot be loaded.
std::vector<PlaybackDevice> list_playback_devices(AudioBackend& backend);
std::vector<PlaybackDevice> list_playback_devices();

// The label when there is no playback device: "(no playback devices —
// install {library})".
std::string no_playback_devices_label(std::string_view library);

// The device choice, in this order:
//  1. no devices: no index, no_playback_devices_label;
//  2. a preference that is present, not empty and not "Auto (virtual cable)":
//     a. an entry "{index}: {name}" as the sidebar lists them picks that
//        index when it is listed under that name (two devices may share a
//        name, so the name alone would pick the wrong one);
//     b. the first device whose name contains the preference, or is
//        contained in it, ignoring case (a device without a name matches
//        nothing);
//     c. a preference with a colon whose text before the first colon, blanks
//        removed, is a decimal integer picks that index when it is listed;
//  3. the first device whose name holds one of VIRTUAL_MIC_HINTS, ignoring case;
//  4. the default output device, when listed: "{name} (default — install
//     VB-Cable for Zoom mic)";
//  5. the first device: "{name} (no virtual cable found)".
// Steps 2 and 3 label the device with its name.
VirtualMicChoice choose_virtual_mic_device(const std::vector<PlaybackDevice>& devices,
                                           std::optional<int> default_output,
                                           const std::optional<std::string>& preferred,
                                           std::string_view library);

// The choice over what the session lists (a failure to name the default
// output device is passed over).
VirtualMicChoice pick_virtual_mic_device(AudioSession& session, const std::optional<std::string>& preferred,
                                         std::string_view library);
VirtualMicChoice pick_virtual_mic_device(AudioBackend& backend, const std::optional<std::string>& preferred);
VirtualMicChoice pick_virtual_mic_device(const std::optional<std::string>& preferred);

// The sidebar's device entries: "Auto (virtual cable)", then "{index}:
// {name}" for each device, in list order.
std::vector<std::string> mic_device_entries(const std::vector<PlaybackDevice>& devices);
// The device text after the entries were rebuilt: the current one when it is
// among them, otherwise "Auto (virtual cable)".
std::string mic_device_text_after_refresh(const std::vector<std::string>& entries,
                                          const std::string& current);

}  // namespace qv
