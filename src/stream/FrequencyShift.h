// FrequencyShift: moves one stream of complex samples down in frequency by
// an offset, so that the frequency a client asked for lands at zero:
// out[n] = in[n] * exp(-j 2 pi offset n / rate).
//
// The frequency is exact and the phase never drifts: the phase is a 64-bit
// fixed-point accumulator (one turn is 2^64) advanced per sample by
// round(offset / rate * 2^64), so the shift is the offset within
// rate / 2^65 (under 3e-14 Hz at 960 kHz) for as long as the stream runs.
// Each sample's rotation is a phasor made from the accumulator once per
// kPeriodPairs samples (one sine and cosine) times the rotation of its place
// within the period, from a table made at each retune from the same
// accumulator: no error builds up from sample to sample.
//
// The phase runs on across calls of any size (the output does not depend on
// how the stream is cut into calls) and across retune(): the new offset
// advances from the phase the old one had reached, with no step.
//
// Input: process() with I/Q pairs as signed 24-bit values (I then Q), the
//        same as Resampler::process() takes.
// Output: pairsReady with the shifted pairs, rounded to nearest, in batches
//         of at most kOutputPairs. A pair whose magnitude is at most
//         2^23 - 1 stays within 24 bits at any phase; only larger ones (the
//         corners of the square, up to I = Q = full scale) can leave it
//         once rotated, by up to a factor of sqrt(2): such a value is
//         clamped to 24 bits and counted (clipped()). A trailing half pair
//         is dropped.
//
// At an offset of 0 with the phase at 0 (a new shift, or one retuned to 0
// that never moved) the input is handed on untouched, bit-exact and not
// copied. A retune to 0 from a running shift keeps the phase it had reached
// (a constant rotation from then on), since a jump back to 0 would be a
// step in the stream.
//
// Nothing is allocated after construction; retune() costs some 270 sines
// and cosines (the table), process() one per kPeriodPairs samples.
#pragma once

#include "base/Output.h"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ferrolink {

class FrequencyShift {
public:
    // Pairs handed out per pairsReady at most.
    static constexpr std::size_t kOutputPairs = 1024;
    // Samples between two phasors made from the accumulator.
    static constexpr std::size_t kPeriodPairs = 256;
    // Pairs turned together (a loop the compiler vectorises).
    static constexpr std::size_t kChunkPairs = 16;

    FrequencyShift(double offsetHz, std::uint32_t rateHz);

    FrequencyShift(const FrequencyShift&) = delete;
    FrequencyShift& operator=(const FrequencyShift&) = delete;

    Output<std::span<const std::int32_t>> pairsReady;

    void process(std::span<const std::int32_t> iq);
    // A new offset from the next sample on, continuing from the phase reached.
    void retune(double offsetHz);

    // The phase step per sample, in 2^-64 turns: round(offset / rate * 2^64)
    // modulo 2^64.
    static std::uint64_t phaseStep(double offsetHz, std::uint32_t rateHz);

    std::uint64_t step() const { return m_step; }
    std::uint64_t clipped() const { return m_clipped; }
    std::uint32_t rateHz() const { return m_rateHz; }

private:
    // Rotates n pairs from in into out, n <= kOutputPairs.
    void rotate(const std::int32_t* in, std::size_t n, std::int32_t* out);
    // Starts a new period at the accumulator's phase.
    void startPeriod();

    std::uint32_t m_rateHz;
    std::uint64_t m_step = 0;
    std::uint64_t m_phase = 0;             // the phase of the period's first sample
    std::size_t m_place = 0;               // the next sample's place in the period
    std::complex<double> m_base{1.0, 0.0}; // exp(-j m_phase)
    // exp(-j k step) for k from 0; the last chunk's worth past the period
    // is read only for the silence a short chunk is padded with.
    std::array<double, kPeriodPairs + kChunkPairs> m_turnRe{};
    std::array<double, kPeriodPairs + kChunkPairs> m_turnIm{};
    std::array<std::int32_t, 2 * kOutputPairs> m_out{};
    std::uint64_t m_clipped = 0;
};

} // namespace ferrolink
