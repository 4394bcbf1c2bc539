// Complex test tones and how to measure them: a tone made at one rate with
// exact phase over any length, its amplitude and phase at another rate, and
// a windowed FFT for where the energy went.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

namespace ferrolink::test {

using Complex = std::complex<double>;

// exp(i 2 pi f n / rate) for whole hertz, with the phase kept exactly as
// (f n) mod rate, so that even after hours of samples it carries no error.
inline Complex toneSample(std::int64_t frequencyHz, std::uint32_t rate, std::uint64_t n)
{
    // (f mod r) (n mod r) mod r, with f taken to 0..r-1: both factors are
    // below 2^22 here, so the product fits.
    const std::int64_t r = rate;
    const std::int64_t f = ((frequencyHz % r) + r) % r;
    const std::int64_t cycles = f * static_cast<std::int64_t>(n % static_cast<std::uint64_t>(r)) % r;
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(cycles) / static_cast<double>(r);
    return {std::cos(angle), std::sin(angle)};
}

// Interleaved I/Q values of a tone of the given amplitude, rounded to whole
// numbers as a radio's samples are, from sample `first` on.
inline void writeTone(std::int64_t frequencyHz, std::uint32_t rate, double amplitude, std::uint64_t first,
                      std::span<std::int32_t> iq)
{
    for (std::size_t k = 0; k < iq.size() / 2; ++k) {
        const Complex z = amplitude * toneSample(frequencyHz, rate, first + k);
        iq[2 * k] = static_cast<std::int32_t>(std::lround(z.real()));
        iq[2 * k + 1] = static_cast<std::int32_t>(std::lround(z.imag()));
    }
}

inline std::vector<Complex> toComplex(std::span<const std::int32_t> iq)
{
    std::vector<Complex> z(iq.size() / 2);
    for (std::size_t k = 0; k < z.size(); ++k)
        z[k] = {static_cast<double>(iq[2 * k]), static_cast<double>(iq[2 * k + 1])};
    return z;
}

// The complex amplitude of the tone at f in samples z[0..] taken at `rate`
// starting with sample number `first`: exact for a pure complex tone.
inline Complex toneAmplitude(std::span<const Complex> z, std::int64_t frequencyHz, std::uint32_t rate,
                             std::uint64_t first = 0)
{
    Complex sum = 0;
    for (std::size_t k = 0; k < z.size(); ++k)
        sum += z[k] * std::conj(toneSample(frequencyHz, rate, first + k));
    return sum / static_cast<double>(z.size());
}

// Magnitudes of the FFT of z (a power of two long) under a Blackman-Harris
// window, scaled so that a complex tone of amplitude A on a bin shows A.
// Bin k stands for k * rate / size, the upper half for negative frequencies.
inline std::vector<double> spectrum(std::span<const Complex> z)
{
    const std::size_t n = z.size();
    std::vector<Complex> x(n);
    double windowSum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        x[k] = z[k] * w;
        windowSum += w;
    }
    for (std::size_t i = 1, j = 0; i < n; ++i) { // bit reversal
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const Complex step = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(length));
        for (std::size_t start = 0; start < n; start += length) {
            Complex turn = 1;
            for (std::size_t k = 0; k < length / 2; ++k) {
                const Complex a = x[start + k];
                const Complex b = x[start + k + length / 2] * turn;
                x[start + k] = a + b;
                x[start + k + length / 2] = a - b;
                turn *= step;
            }
        }
    }
    std::vector<double> magnitude(n);
    for (std::size_t k = 0; k < n; ++k)
        magnitude[k] = std::abs(x[k]) / windowSum;
    return magnitude;
}

// The frequency of FFT bin k of a size-point spectrum at `rate`, negative
// for the upper half.
inline double binFrequency(std::size_t k, std::size_t size, std::uint32_t rate)
{
    const double f = static_cast<double>(k) * rate / static_cast<double>(size);
    return k < size / 2 ? f : f - rate;
}

inline double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

} // namespace ferrolink::test
