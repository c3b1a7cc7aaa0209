/*
 * Turns the devices of an audio session into a playback choice and into the texts a sidebar
 * offers. The pick functions list the devices that have outputs, ask for the default one and pass
 * both to choose_virtual_mic_device(), which works on plain values without touching the library.
 * Device indexes stay those of the session's full list throughout, so a chosen index can be used
 * to open a stream. The "index: name" texts built for the sidebar come back as the preference,
 * which by_preference() takes apart again.
 */
#include "audio_out/PlaybackDevices.h"

#include <algorithm>
#include <charconv>

#include "audio_out/PortAudioBackend.h"
#include "audio_out/VirtualMicConstants.h"

namespace qv {

namespace {

// Folds ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
// unchanged, so accented letters still match by exact case.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return out;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The index before the first colon, when that text (blanks removed) is a
// whole decimal integer.
std::optional<int> index_before_colon(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view digits = trim(text.substr(0, colon));
    if (digits.empty()) return std::nullopt;
    int value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // Trailing text and numbers too large for an int are both refused: " 3 : Cable" gives 3, while
    // "3a: Cable" and "hw:0" give nothing.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Compares the stored index, not the position in the vector, because skipped recording-only
// devices leave gaps. The pointer is into `devices` and lasts only while that vector is unchanged.
const PlaybackDevice* find_index(const std::vector<PlaybackDevice>& devices, int index) {
    for (const auto& d : devices) {
        if (d.index == index) return &d;
    }
    return nullptr;
}

std::optional<VirtualMicChoice> by_preference(const std::vector<PlaybackDevice>& devices,
                                              const std::string& preferred) {
    const std::optional<int> index = index_before_colon(preferred);
    if (index) {
        const PlaybackDevice* d = find_index(devices, *index);
        const std::string_view after = trim(std::string_view(preferred).substr(preferred.find(':') + 1));
        // Must come before the name search: with devices 2 and 4 both called "Speakers", the entry
        // "4: Speakers" contains either name, and the search below would stop at 2.
        if (d != nullptr && !d->name.empty() && trim(d->name) == after)
            return VirtualMicChoice{d->index, d->name};
    }
    const std::string want = lower(preferred);
    for (const auto& d : devices) {
        // An empty name is found in every string, so without this check it would match whatever
        // was asked for.
        if (d.name.empty()) continue;
        const std::string name = lower(d.name);
        // The second test lets a saved entry survive renumbering: "4: CABLE Input" still contains
        // "cable input" when that device has moved to index 6.
        if (name.find(want) != std::string::npos || want.find(name) != std::string::npos) {
            return VirtualMicChoice{d.index, d.name};
        }
    }
    // Tried last, so a device found by name wins over whatever now has the old index.
    if (index) {
        if (const PlaybackDevice* d = find_index(devices, *index)) return VirtualMicChoice{d->index, d->name};
    }
    return std::nullopt;
}

}  // namespace

std::vector<PlaybackDevice> list_playback_devices(AudioSession& session) {
    std::vector<PlaybackDevice> out;
    const std::optional<int> n = session.device_count();
    if (!n) return out;
    for (int i = 0; i < *n; ++i) {
        const std::optional<AudioDeviceInfo> info = session.device(i);
        if (!info) break;
        // Stores the loop index, counted before filtering: if device 0 only records, the first
        // entry has index 1.
        if (info->max_output_channels > 0) out.push_back({i, info->name});
    }
    return out;
}

std::vector<PlaybackDevice> list_playback_devices(AudioBackend& backend) {
    AudioSessionOpenResult s = backend.open_session();
    if (!s.ok()) return {};
    return list_playback_devices(*s.session);
}

std::vector<PlaybackDevice> list_playback_devices() {
    return list_playback_devices(*default_audio_backend());
}

std::string no_playback_devices_label(std::string_view library) {
    return "(no playback devices — install " + std::string(library) + ")";
}

VirtualMicChoice choose_virtual_mic_device(const std::vector<PlaybackDevice>& devices,
                                           std::optional<int> default_output,
                                           const std::optional<std::string>& preferred,
                                           std::string_view library) {
    if (devices.empty()) return {std::nullopt, no_playback_devices_label(library)};
    if (preferred && !preferred->empty() && *preferred != AUTO_VIRTUAL_MIC) {
        // A preference that matches nothing falls through to the automatic choice.
        if (auto c = by_preference(devices, *preferred)) return *c;
    }
    for (const auto& d : devices) {
        const std::string name = lower(d.name);
        // Hints are tried within each device, so list order decides between two matching devices,
        // not the order of the hints.
        for (std::string_view hint : VIRTUAL_MIC_HINTS) {
            if (name.find(lower(hint)) != std::string::npos) return {d.index, d.name};
        }
    }
    if (default_output) {
        // The default may be missing from the filtered list; the choice then moves on to the first
        // device.
        if (const PlaybackDevice* d = find_index(devices, *default_output)) {
            return {d->index, d->name + " (default — install VB-Cable for Zoom mic)"};
        }
    }
    return {devices.front().index, devices.front().name + " (no virtual cable found)"};
}

VirtualMicChoice pick_virtual_mic_device(AudioSession& session, const std::optional<std::string>& preferred,
                                         std::string_view library) {
    const std::vector<PlaybackDevice> devices = list_playback_devices(session);
    std::optional<int> default_output;
    if (!devices.empty()) default_output = session.default_output_device();
    return choose_virtual_mic_device(devices, default_output, preferred, library);
}

VirtualMicChoice pick_virtual_mic_device(AudioBackend& backend, const std::optional<std::string>& preferred) {
    AudioSessionOpenResult s = backend.open_session();
    if (!s.ok()) return {std::nullopt, no_playback_devices_label(backend.library_name())};
    return pick_virtual_mic_device(*s.session, preferred, backend.library_name());
}

VirtualMicChoice pick_virtual_mic_device(const std::optional<std::string>& preferred) {
    return pick_virtual_mic_device(*default_audio_backend(), preferred);
}

std::vector<std::string> mic_device_entries(const std::vector<PlaybackDevice>& devices) {
    std::vector<std::string> out{std::string(AUTO_VIRTUAL_MIC)};
    // index_before_colon() and by_preference() read this format back, so the index must stay in
    // front of the first colon.
    for (const auto& d : devices) out.push_back(std::to_string(d.index) + ": " + d.name);
    return out;
}

std::string mic_device_text_after_refresh(const std::vector<std::string>& entries,
                                          const std::string& current) {
    // The whole text must match, so "3: Cable" falls back to automatic once that device is listed
    // as "4: Cable".
    if (std::find(entries.begin(), entries.end(), current) != entries.end()) return current;
    return std::string(AUTO_VIRTUAL_MIC);
}

}  // namespace qv
