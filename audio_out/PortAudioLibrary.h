#pragma once
// What differs between platforms in loading PortAudio (one source file per
// platform): the process environment it needs before it is first loaded.
// Called under the backend's load lock, once per load attempt.
namespace qv {

// Sets the environment PortAudio's back ends read. setenv is not safe
// beside threads that read the environment (the gamepad layer's start does),
// so the program calls this once at its start, before any thread; the call
// at each load then finds the value set and changes nothing.
void prepare_portaudio_environment();

}  // namespace qv
