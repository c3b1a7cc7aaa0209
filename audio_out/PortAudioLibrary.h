#pragma once
// What differs between platforms in loading PortAudio (one source file per
// platform): the process environment it needs before it is first loaded.
// Called under the backend's load lock, once per load attempt.
namespace qv {

void prepare_portaudio_environment();

}  // namespace qv
