#pragma once
// A sine test tone as signed 16-bit little-endian PCM, channels
// interleaved, continuous in phase from one chunk to the next. Owned and
// called by the audio thread only.
#include <cstdint>
#include <vector>

namespace qv::sim {

class ToneGenerator {
public:
    // amplitude: peak as a fraction of full scale.
    ToneGenerator(int sample_rate, int channels, double frequency_hz, double amplitude = 0.25);

    // The next `frames` frames (frames * channels * 2 bytes).
    std::vector<std::uint8_t> next(int frames);

    std::uint64_t frames_made() const { return _frame; }

private:
    int _rate;
    int _channels;
    double _freq;
    double _amp;
    std::uint64_t _frame = 0;
};

}  // namespace qv::sim
