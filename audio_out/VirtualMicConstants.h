#pragma once
// Fixed names and numbers of the virtual microphone player.
#include <array>
#include <chrono>
#include <string_view>

namespace qv {

// Name fragments that mark the input side of a virtual audio cable; a
// device matches when its name contains any of them, ignoring case.
inline constexpr std::array<std::string_view, 10> VIRTUAL_MIC_HINTS = {
    "cable input",   "vb-audio",       "vb-cable",         "voicemeeter input", "voicemeeter vaio",
    "virtual cable", "Quillmarsh mic", "Quillmarsh audio", "dorvane",           "quillmarsh",
};

// The device choice's first entry, and the preference that asks for the
// automatic choice.
inline constexpr std::string_view AUTO_VIRTUAL_MIC = "Auto (virtual cable)";

// Name of the player thread.
inline constexpr std::string_view VIRTUAL_MIC_THREAD_NAME = "Quillmarsh-VMic";

// The stream format before the Program source has said its own.
inline constexpr int VIRTUAL_MIC_START_RATE_HZ = 44100;
inline constexpr int VIRTUAL_MIC_START_CHANNELS = 2;

// Frames per buffer of the output stream (with the device's default low
// output latency), and the size of the silence written while the Program
// source's queue is empty, so an open stream never runs dry.
inline constexpr unsigned VIRTUAL_MIC_FRAMES_PER_BUFFER = 1024;
inline constexpr unsigned VIRTUAL_MIC_SILENCE_FRAMES = 256;
// Silence goes in only once the device holds less than this; until then an
// empty queue is looked at again after VIRTUAL_MIC_REFILL_PAUSE, so a chunk
// that arrives a little late finds the device still playing the one before
// instead of a gap of silence in front of it.
inline constexpr unsigned VIRTUAL_MIC_LOW_WATER_FRAMES = 2 * VIRTUAL_MIC_SILENCE_FRAMES;
inline constexpr std::chrono::milliseconds VIRTUAL_MIC_REFILL_PAUSE{2};

// The pause of a pass with nothing to play into (no Program source, or no
// stream opened yet), and how long stop() waits for the player thread.
inline constexpr std::chrono::milliseconds VIRTUAL_MIC_IDLE_PAUSE{50};
inline constexpr std::chrono::milliseconds VIRTUAL_MIC_STOP_WAIT{1500};

// The most audio the player lets wait in the Program queue, and what it
// trims a longer wait down to (oldest chunks first): audio queued while a
// source was off Program, or a burst after the network stalled, would
// otherwise keep the microphone that far behind the picture for good.
inline constexpr std::chrono::milliseconds VIRTUAL_MIC_MAX_BACKLOG{150};
inline constexpr std::chrono::milliseconds VIRTUAL_MIC_BACKLOG_TARGET{40};

}  // namespace qv
