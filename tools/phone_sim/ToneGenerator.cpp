#include "tools/phone_sim/ToneGenerator.h"

#include <cmath>
#include <numbers>

namespace qv::sim {

ToneGenerator::ToneGenerator(int sample_rate, int channels, double frequency_hz, double amplitude)
    : _rate(sample_rate), _channels(channels), _freq(frequency_hz), _amp(amplitude) {}

std::vector<std::uint8_t> ToneGenerator::next(int frames) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(frames) * _channels * 2);
    const double full = 32767.0 * _amp;
    std::size_t k = 0;
    for (int i = 0; i < frames; ++i, ++_frame) {
        // The phase is taken from the frame number modulo one period's worth of
        // frames so it stays exact however long the stream runs.
        const double t = std::fmod(static_cast<double>(_frame) * _freq, static_cast<double>(_rate)) / _rate;
        const auto s = static_cast<std::int16_t>(std::lround(full * std::sin(2.0 * std::numbers::pi * t)));
        const auto u = static_cast<std::uint16_t>(s);
        for (int c = 0; c < _channels; ++c) {
            out[k++] = static_cast<std::uint8_t>(u & 0xFF);
            out[k++] = static_cast<std::uint8_t>(u >> 8);
        }
    }
    return out;
}

}  // namespace qv::sim
