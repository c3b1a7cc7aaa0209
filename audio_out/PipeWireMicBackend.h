#pragma once
// The microphone as a PipeWire node the app owns (Linux desktops): an
// Audio/Source "Quillmarsh Microphone" that browsers and video-call
// applications list as a microphone, fed with what the player writes. No
// null sink or loaded module is needed, so nothing is left behind in the
// user's session.
//
// As an AudioBackend it lists one device, the node, while a PipeWire daemon
// answers, and none otherwise. A stream's write() puts the samples into a
// queue of at most MIC_QUEUE_MS (bound and drop rule below) that PipeWire's
// cycles take from, and blocks while that queue is full, which paces the
// player at the graph's rate; while nobody records the node, writes are
// paced by the steady clock instead and their samples dropped, so the
// player runs on as it would into a device. A cycle that finds the queue
// short plays silence for the rest (an underflow the next write reports).
//
// Built only where libpipewire-0.3 was found; elsewhere every session fails
// with a text that says so.
//
// Threads: as AudioBackend.h; the node's cycles run on PipeWire's loop
// thread of the stream and take the queue under its lock.
#include <memory>
#include <string>

#include "audio_out/AudioBackend.h"

namespace qv {

inline constexpr const char* PIPEWIRE_MIC_DESCRIPTION = "Quillmarsh Microphone";
inline constexpr const char* PIPEWIRE_MIC_NODE_NAME = "quillmarsh_mic";
inline constexpr const char* PIPEWIRE_LIBRARY_NAME = "PipeWire";
// The most audio a stream holds for the graph; a write blocks while it is full.
inline constexpr int MIC_QUEUE_MS = 60;

struct PipeWireMicOptions {
    std::string node_name = PIPEWIRE_MIC_NODE_NAME;
    std::string description = PIPEWIRE_MIC_DESCRIPTION;
};

std::shared_ptr<AudioBackend> make_pipewire_mic_backend(PipeWireMicOptions options = {});

// The backend the app plays into: the PipeWire node first where it answers,
// then every device of `others` (PortAudio's), so the device choice finds
// the node as its virtual cable and the operator may still pick any other.
std::shared_ptr<AudioBackend> make_microphone_backend(std::shared_ptr<AudioBackend> pipewire,
                                                      std::shared_ptr<AudioBackend> others);

// The process's microphone backend: make_microphone_backend over the
// PipeWire node and default_audio_backend().
std::shared_ptr<AudioBackend> default_microphone_backend();

}  // namespace qv
