// Resampler: one stream's sample-rate converter, from the radio's rate to
// the rate its client asked for, built on libsoxr.
//
// The ratio is exact: for two whole rates soxr finds their rational ratio
// (up to 2,048 phases) and steps in integers, and where there is none it
// steps with a high-precision clock, so a client gets R samples a second
// for hours without drift. Quality: soxr's 20-bit recipe, flat to 0.913 of
// the lower Nyquist frequency (±0.456 R when downsampling) within 0.01 dB,
// everything from 0.5 R on at least 130 dB down (measured over the rates
// Ferrolink serves).
//
// Input: process() with I/Q pairs as signed 24-bit values (I then Q).
// Output: pairsReady with pairs at the packet's width, 24- or 16-bit,
//         rounded to nearest; a value beyond the width is clamped to it and
//         counted (clipped()). The gain is 0.01 dB below unity, so that the
//         filter's own ripple cannot lift a full-scale tone past full scale.
//
// create() builds the converter and runs it on silence until its internal
// buffers have reached their working size, so that process() never
// allocates afterwards; that takes a few milliseconds, off the stream's
// thread. A new run or a new rate takes a Resampler of its own: a new one,
// or one of the same rates that another stream let go, reset(). Nothing is
// shared between two of them.
#pragma once

#include "base/Output.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct soxr;

namespace ferrolink {

class Resampler {
public:
    // Pairs handed out per pairsReady at most.
    static constexpr std::size_t kOutputPairs = 16384;

    // Nothing when soxr cannot make it (said on standard error).
    static std::unique_ptr<Resampler> create(std::uint32_t inputHz, std::uint32_t outputHz, bool wide);
    ~Resampler();

    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    Output<std::span<const std::int32_t>> pairsReady;

    void process(std::span<const std::int32_t> iq);
    // Made ready for another stream at the same rates: its filter runs on
    // silence until nothing of the old stream is left in it, and its
    // targets and clip count are forgotten. Costs a few datagrams' worth of
    // work, against a thousand for a new one.
    void reset();

    std::uint64_t clipped() const { return m_clipped; }
    // Its delay, in input pairs: how long a fresh one hands out silence.
    std::size_t delayPairs() const;
    std::uint32_t inputHz() const { return m_inputHz; }
    std::uint32_t outputHz() const { return m_outputHz; }
    bool isWide() const { return m_limit > (1 << 15); }

private:
    Resampler(soxr* converter, std::uint32_t inputHz, std::uint32_t outputHz, bool wide);
    // Runs the converter; calls deliver with each batch of output pairs, a
    // writable view of m_out.
    template <typename Deliver>
    void convert(std::span<const std::int32_t> iq, Deliver&& deliver);

    soxr* m_soxr;
    std::uint32_t m_inputHz;
    std::uint32_t m_outputHz;
    std::int32_t m_limit; // largest value of the output width
    std::unique_ptr<std::int32_t[]> m_out;
    std::uint64_t m_clipped = 0;
};

} // namespace ferrolink
