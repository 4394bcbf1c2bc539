#include "stream/Resampler.h"

#include "base/Log.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <vector>

namespace ferrolink {

namespace {

// 0.01 dB below unity: room for the passband ripple of a full-scale tone.
constexpr double kGain = 0.998849;

// Silence run through a new converter before it is used: soxr grows its
// queues during its first few hundred calls, and with this much behind it
// it has grown them for good (measured at every rate Ferrolink serves).
constexpr int kPrimingCalls = 1000;
constexpr std::size_t kPrimingPairs = 240;

} // namespace

std::unique_ptr<Resampler> Resampler::create(std::uint32_t inputHz, std::uint32_t outputHz, bool wide)
{
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_HI_PREC_CLOCK);
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_INT32_I);
    // In and out as int32 holding 24-bit values; a 16-bit output is the
    // same value scaled down by 2^8, which soxr rounds to nearest.
    io.scale = kGain * (wide ? 1.0 : 1.0 / 256.0);
    io.flags = SOXR_NO_DITHER;
    // One thread (the stream's), and a DFT size that keeps the delay low at
    // the slow rates.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_large_dft_size = 10;

    soxr_error_t error = nullptr;
    soxr* converter = soxr_create(inputHz, outputHz, 2, &error, &io, &quality, &runtime);
    if (error != nullptr) {
        Log::instance().warning("no resampler from %u to %u samples/s: %s", inputHz, outputHz, error);
        soxr_delete(converter);
        return nullptr;
    }
    std::unique_ptr<Resampler> resampler(new Resampler(converter, inputHz, outputHz, wide));
    const std::vector<std::int32_t> silence(2 * kPrimingPairs, 0);
    for (int call = 0; call < kPrimingCalls; ++call)
        resampler->convert(silence, [](std::span<std::int32_t>) {});
    return resampler;
}

Resampler::Resampler(soxr* converter, std::uint32_t inputHz, std::uint32_t outputHz, bool wide)
    : m_soxr(converter)
    , m_inputHz(inputHz)
    , m_outputHz(outputHz)
    , m_limit(wide ? (1 << 23) - 1 : (1 << 15) - 1)
    , m_out(new std::int32_t[2 * kOutputPairs])
{
}

std::size_t Resampler::delayPairs() const
{
    return static_cast<std::size_t>(soxr_delay(m_soxr) * m_inputHz / m_outputHz);
}

void Resampler::reset()
{
    pairsReady.disconnectAll();
    m_clipped = 0;
    // The filter's memory, in input pairs, and a few datagrams more: then
    // it holds silence only, and so does what it has still to hand out.
    const double delayIn = soxr_delay(m_soxr) * m_inputHz / m_outputHz;
    const auto calls = static_cast<int>(delayIn / kPrimingPairs) + 8;
    const std::array<std::int32_t, 2 * kPrimingPairs> silence{};
    for (int call = 0; call < calls; ++call)
        convert(silence, [](std::span<std::int32_t>) {});
}

Resampler::~Resampler()
{
    soxr_delete(m_soxr);
}

template <typename Deliver>
void Resampler::convert(std::span<const std::int32_t> iq, Deliver&& deliver)
{
    // soxr takes as much input as its output room allows; go round until
    // all of it is in.
    std::size_t pairsIn = iq.size() / 2;
    const std::int32_t* in = iq.data();
    do {
        std::size_t taken = 0;
        std::size_t made = 0;
        soxr_process(m_soxr, in, pairsIn, &taken, m_out.get(), kOutputPairs, &made);
        in += 2 * taken;
        pairsIn -= taken;
        if (made > 0)
            deliver(std::span<std::int32_t>(m_out.get(), 2 * made));
        if (taken == 0 && made == 0)
            break; // nothing moves: never spin
    } while (pairsIn > 0);
}

void Resampler::process(std::span<const std::int32_t> iq)
{
    if (iq.size() < 2)
        return; // soxr would take an empty input for the end of the stream
    convert(iq, [this](std::span<std::int32_t> pairs) {
        // Clamp the output buffer to the width, counting what had to be
        // clamped; then hand it out read-only.
        for (std::int32_t& value : pairs) {
            if (value > m_limit || value < -m_limit - 1) {
                value = std::clamp(value, -m_limit - 1, m_limit);
                ++m_clipped;
            }
        }
        pairsReady.fire(std::span<const std::int32_t>(pairs));
    });
}

} // namespace ferrolink
