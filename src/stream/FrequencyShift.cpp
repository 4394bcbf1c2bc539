#include "stream/FrequencyShift.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ferrolink {

namespace {

constexpr std::int32_t kLargest = (1 << 23) - 1;
constexpr std::int32_t kSmallest = -(1 << 23);
constexpr std::uint32_t kOffset24 = 1u << 23;

// exp(-j 2 pi phase / 2^64), the phase taken as -1/2 to 1/2 turn so that the
// sine and cosine see the smallest angle.
std::complex<double> phasor(std::uint64_t phase)
{
    constexpr double kRadiansPerUnit = 2.0 * std::numbers::pi / 18446744073709551616.0; // 2 pi / 2^64
    const double angle = -kRadiansPerUnit * static_cast<double>(static_cast<std::int64_t>(phase));
    return {std::cos(angle), std::sin(angle)};
}

// Nearest whole number (half to even), for |x| < 2^51: adding 1.5 * 2^52
// leaves no fraction bits, so the addition itself rounds, in the default
// rounding mode. No library call, and it vectorises.
inline double nearest(double x)
{
    constexpr double kShift = 6755399441055744.0; // 1.5 * 2^52
    return (x + kShift) - kShift;
}

// Turns one chunk of pairs: each by the base phasor times its own turn.
// Loops of a fixed length over local arrays, I and Q apart, so that the
// compiler vectorises them. Returns the bitwise or of every value + 2^23
// taken as unsigned: 2^24 or more when a value left the 24-bit range.
std::uint32_t turnChunk(const std::int32_t* in, std::int32_t* out, const double* turnRe, const double* turnIm,
                        double baseRe, double baseIm)
{
    constexpr std::size_t kPairs = FrequencyShift::kChunkPairs;
    double x[kPairs];
    double y[kPairs];
    for (std::size_t k = 0; k < kPairs; ++k) {
        x[k] = static_cast<double>(in[2 * k]);
        y[k] = static_cast<double>(in[2 * k + 1]);
    }
    double i[kPairs];
    double q[kPairs];
    for (std::size_t k = 0; k < kPairs; ++k) {
        const double re = baseRe * turnRe[k] - baseIm * turnIm[k];
        const double im = baseRe * turnIm[k] + baseIm * turnRe[k];
        i[k] = nearest(x[k] * re - y[k] * im);
        q[k] = nearest(x[k] * im + y[k] * re);
    }
    std::uint32_t beyond = 0;
    for (std::size_t k = 0; k < kPairs; ++k) {
        const auto roundedI = static_cast<std::int32_t>(i[k]);
        const auto roundedQ = static_cast<std::int32_t>(q[k]);
        beyond |=
            (static_cast<std::uint32_t>(roundedI) + kOffset24) | (static_cast<std::uint32_t>(roundedQ) + kOffset24);
        out[2 * k] = roundedI;
        out[2 * k + 1] = roundedQ;
    }
    return beyond;
}

// Clamps values to 24 bits; returns how many had to be.
std::uint64_t clampTo24Bits(std::int32_t* values, std::size_t count)
{
    std::uint64_t clamped = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (values[k] > kLargest || values[k] < kSmallest) {
            values[k] = std::clamp(values[k], kSmallest, kLargest);
            ++clamped;
        }
    }
    return clamped;
}

} // namespace

FrequencyShift::FrequencyShift(double offsetHz, std::uint32_t rateHz)
    : m_rateHz(rateHz)
{
    retune(offsetHz);
}

std::uint64_t FrequencyShift::phaseStep(double offsetHz, std::uint32_t rateHz)
{
    if (rateHz == 0)
        return 0;
    // In turns per sample, taken modulo 1 into [0, 1); long double holds the
    // quotient to 64 bits where it is wider than double (x86).
    long double turns = static_cast<long double>(offsetHz) / static_cast<long double>(rateHz);
    turns -= std::floor(turns);
    const long double units = std::round(std::ldexp(turns, 64));
    if (!(units < std::ldexp(1.0L, 64)))
        return 0; // a whole turn (or no number at all)
    return static_cast<std::uint64_t>(units);
}

void FrequencyShift::retune(double offsetHz)
{
    // The next sample's phase under the old step becomes the start of a new
    // period under the new one.
    m_phase += static_cast<std::uint64_t>(m_place) * m_step;
    m_place = 0;
    m_step = phaseStep(offsetHz, m_rateHz);
    for (std::size_t k = 0; k < m_turnRe.size(); ++k) {
        const std::complex<double> turn = phasor(static_cast<std::uint64_t>(k) * m_step);
        m_turnRe[k] = turn.real();
        m_turnIm[k] = turn.imag();
    }
    m_base = phasor(m_phase);
}

void FrequencyShift::startPeriod()
{
    m_phase += static_cast<std::uint64_t>(kPeriodPairs) * m_step;
    m_place = 0;
    m_base = phasor(m_phase);
}

void FrequencyShift::process(std::span<const std::int32_t> iq)
{
    const std::size_t pairs = iq.size() / 2;
    if (pairs == 0)
        return;
    if (m_step == 0 && m_phase == 0) {
        pairsReady.fire(iq.first(2 * pairs));
        return;
    }
    for (std::size_t done = 0; done < pairs;) {
        const std::size_t n = std::min(pairs - done, kOutputPairs);
        rotate(iq.data() + 2 * done, n, m_out.data());
        done += n;
        pairsReady.fire(std::span<const std::int32_t>(m_out.data(), 2 * n));
    }
}

void FrequencyShift::rotate(const std::int32_t* in, std::size_t n, std::int32_t* out)
{
    while (n > 0) {
        if (m_place == kPeriodPairs)
            startPeriod();
        const std::size_t pairs = std::min({n, kChunkPairs, kPeriodPairs - m_place});
        const double* turnRe = m_turnRe.data() + m_place;
        const double* turnIm = m_turnIm.data() + m_place;
        std::uint32_t beyond = 0;
        if (pairs == kChunkPairs) {
            beyond = turnChunk(in, out, turnRe, turnIm, m_base.real(), m_base.imag());
        } else {
            // A short chunk (the end of a call or of a period) takes the same
            // code, padded with silence, so the result is the same as in a
            // whole one.
            std::array<std::int32_t, 2 * kChunkPairs> padded{};
            std::array<std::int32_t, 2 * kChunkPairs> turned;
            std::copy(in, in + 2 * pairs, padded.begin());
            beyond = turnChunk(padded.data(), turned.data(), turnRe, turnIm, m_base.real(), m_base.imag());
            std::copy(turned.begin(), turned.begin() + 2 * static_cast<std::ptrdiff_t>(pairs), out);
        }
        if (beyond >= 1u << 24)
            m_clipped += clampTo24Bits(out, 2 * pairs);
        in += 2 * pairs;
        out += 2 * pairs;
        n -= pairs;
        m_place += pairs;
    }
}

} // namespace ferrolink
