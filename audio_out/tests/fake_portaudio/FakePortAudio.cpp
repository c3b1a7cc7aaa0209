// A stand-in for the audio library, for the cases about the end of the
// process: Pa_Initialize takes its time (QV_FAKE_PORTAUDIO_INIT_MS, 300 ms
// by default) and writes "begin" and "end" lines around it to the file
// QV_FAKE_PORTAUDIO_LOG names. It has no devices; every other entry point
// the backend binds answers as a library without any would.
#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#define QV_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void log_line(const char* line) {
    const char* path = std::getenv("QV_FAKE_PORTAUDIO_LOG");
    if (path == nullptr) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const auto n = ::write(fd, line, std::strlen(line));
    ::close(fd);
}

}  // namespace

QV_FAKE_EXPORT PaError Pa_Initialize(void) {
    const char* ms = std::getenv("QV_FAKE_PORTAUDIO_INIT_MS");
    log_line("begin\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms != nullptr ? std::atoi(ms) : 300));
    log_line("end\n");
    return paNoError;
}
QV_FAKE_EXPORT PaError Pa_Terminate(void) { return paNoError; }
QV_FAKE_EXPORT const char* Pa_GetErrorText(PaError) { return "fake error"; }
QV_FAKE_EXPORT const PaHostErrorInfo* Pa_GetLastHostErrorInfo(void) { return nullptr; }
QV_FAKE_EXPORT PaDeviceIndex Pa_GetDeviceCount(void) { return 0; }
QV_FAKE_EXPORT const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex) { return nullptr; }
QV_FAKE_EXPORT PaDeviceIndex Pa_GetDefaultOutputDevice(void) { return paNoDevice; }
QV_FAKE_EXPORT PaError Pa_OpenStream(PaStream**, const PaStreamParameters*, const PaStreamParameters*, double,
                                     unsigned long, PaStreamFlags, PaStreamCallback*, void*) {
    return paInvalidDevice;
}
QV_FAKE_EXPORT PaError Pa_StartStream(PaStream*) { return paBadStreamPtr; }
QV_FAKE_EXPORT PaError Pa_CloseStream(PaStream*) { return paBadStreamPtr; }
QV_FAKE_EXPORT PaError Pa_WriteStream(PaStream*, const void*, unsigned long) { return paBadStreamPtr; }
QV_FAKE_EXPORT const PaStreamInfo* Pa_GetStreamInfo(PaStream*) { return nullptr; }
QV_FAKE_EXPORT signed long Pa_GetStreamWriteAvailable(PaStream*) { return paBadStreamPtr; }
