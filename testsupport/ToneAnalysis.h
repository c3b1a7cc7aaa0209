#pragma once
// Measures of recorded test tones, for the tests that check what reached a
// playback device. Pure functions over 16-bit samples; any thread.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace qv::test {

// The power of frequency `hz` in samples [from, from + n) (Goertzel).
inline double tone_power(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n, int rate,
                         double hz) {
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        const double s0 = s[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

inline double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n; ++i) sum += static_cast<double>(s[i]) * s[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// The frequency from the upward zero crossings in [from, from + n),
// interpolated between samples; 0 with fewer than two.
inline double zero_crossing_hz(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n,
                               int rate) {
    double first = -1, last = -1;
    std::size_t count = 0;
    for (std::size_t i = from + 1; i < from + n; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            const double at = static_cast<double>(i - 1) + s[i - 1] / static_cast<double>(s[i - 1] - s[i]);
            if (count == 0) first = at;
            last = at;
            ++count;
        }
    }
    if (count < 2) return 0;
    return static_cast<double>(count - 1) / ((last - first) / rate);
}

// Where a cut from tone A to tone B shows in a recording, looked at in
// windows of `window` samples from `from` on: the first window that is
// clearly B, and the windows after it that still hold A.
struct CutSeen {
    bool b_seen = false;
    std::size_t b_from = 0;              // first sample of the first window of B
    std::vector<std::size_t> a_after_b;  // windows with A after the one where B began
};

inline CutSeen find_cut(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to, int rate,
                        double a_hz, double b_hz, std::size_t window = 240) {
    CutSeen c;
    for (std::size_t at = from; at + window <= to && at + window <= s.size(); at += window) {
        const double a = tone_power(s, at, window, rate, a_hz);
        const double b = tone_power(s, at, window, rate, b_hz);
        const double level = rms(s, at, window);
        if (!c.b_seen && level > 1000 && b > 20 * a) {
            c.b_seen = true;
            c.b_from = at;
        }
        if (c.b_seen && at >= c.b_from + window && level > 200 && a > b / 20) c.a_after_b.push_back(at);
    }
    return c;
}

}  // namespace qv::test
