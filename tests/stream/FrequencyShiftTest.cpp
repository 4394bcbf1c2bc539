// The frequency shift: every sample against the exact rotation (rounding,
// clamping, calls of any size, retunes), the stream's cuts, the offset of
// zero, the landed frequency over 28.8 million samples, spurs,
// allocations; and a channel (the shift, then the real Resampler) holding
// its band and rejecting its neighbours'.
//
// Offsets are given as a tuning word makes them: the radio's centre is
// word * 122.88 MHz / 2^32 = word * 1875 / 65536 Hz, so an offset is a
// whole number of 1/65536 Hz. The references keep the phase exactly in
// those units (turns of 1 / (65536 * rate)).
#include "stream/FrequencyShift.h"

#include "radio/TuningWord.h"
#include "stream/Resampler.h"
#include "support/AllocationCount.h"
#include "support/Tones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace ferrolink {
namespace {

using test::Complex;

constexpr std::int32_t kLargest = (1 << 23) - 1;
constexpr std::int32_t kSmallest = -(1 << 23);
constexpr double kFullScale24 = kLargest;
constexpr std::int64_t kUnitsPerHz = 65536;

// The offset from the radio's centre to a client's frequency, in 1/65536
// Hz: the centre is what the tuning word for radioHz gives.
std::int64_t offsetUnits(std::int32_t radioHz, std::int64_t clientHz)
{
    return clientHz * kUnitsPerHz - static_cast<std::int64_t>(tuningWord(radioHz)) * 1875;
}

double toHz(std::int64_t units)
{
    return static_cast<double>(units) / static_cast<double>(kUnitsPerHz);
}

// The phase of an offset, exactly: a count of 1 / (65536 * rate) turns.
class ExactPhase {
public:
    explicit ExactPhase(std::uint32_t rateHz)
        : m_modulus(kUnitsPerHz * rateHz)
    {
    }

    void setOffset(std::int64_t units) { m_step = ((units % m_modulus) + m_modulus) % m_modulus; }
    void advance() { m_phase = (m_phase + m_step) % m_modulus; }
    // Jumps n samples ahead (a product too big for 64 bits, by doubling).
    void advance(std::uint64_t n)
    {
        std::int64_t step = m_step;
        for (; n > 0; n >>= 1) {
            if (n & 1)
                m_phase = (m_phase + step) % m_modulus;
            step = (2 * step) % m_modulus;
        }
    }
    // exp(-j 2 pi phase)
    Complex rotation() const
    {
        const std::int64_t centred = m_phase > m_modulus / 2 ? m_phase - m_modulus : m_phase;
        return std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(centred) / static_cast<double>(m_modulus));
    }

private:
    std::int64_t m_modulus;
    std::int64_t m_step = 0;
    std::int64_t m_phase = 0;
};

struct Retune {
    std::size_t atSample;
    std::int64_t offsetUnits;
};

// Runs iq through a shift that starts at schedule[0]'s offset and retunes at
// the others' samples, in calls whose sizes go round `cuts` (a call also
// ends at each retune). Returns the output.
std::vector<std::int32_t> shiftInCalls(FrequencyShift& shift, std::span<const std::int32_t> iq,
                                       std::span<const Retune> schedule, std::span<const std::size_t> cuts)
{
    std::vector<std::int32_t> out;
    shift.pairsReady.connect([&](std::span<const std::int32_t> pairs) {
        EXPECT_LE(pairs.size(), 2 * FrequencyShift::kOutputPairs);
        out.insert(out.end(), pairs.begin(), pairs.end());
    });
    const std::size_t pairs = iq.size() / 2;
    std::size_t next = 1;
    std::size_t cut = 0;
    for (std::size_t at = 0; at < pairs;) {
        if (next < schedule.size() && schedule[next].atSample == at)
            shift.retune(toHz(schedule[next++].offsetUnits));
        std::size_t n = std::min(cuts[cut++ % cuts.size()], pairs - at);
        if (next < schedule.size())
            n = std::min(n, schedule[next].atSample - at);
        shift.process(iq.subspan(2 * at, 2 * n));
        at += n;
    }
    return out;
}

// Inputs the exactness test runs through the shift.
enum class Input { FullScaleTone, Corners, FullRange, Small };

std::string scientific(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

std::vector<std::int32_t> makeInput(Input kind, std::uint32_t rateHz, std::size_t pairs)
{
    std::vector<std::int32_t> iq(2 * pairs);
    std::uint32_t noise = 12345;
    const auto random = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return noise;
    };
    switch (kind) {
    case Input::FullScaleTone:
        test::writeTone(static_cast<std::int64_t>(rateHz / 7), rateHz, kFullScale24, 0, iq);
        break;
    case Input::Corners: // up to sqrt(2) times full scale once turned
        for (std::size_t k = 0; k < pairs; ++k) {
            const std::int32_t corners[4][2] = {
                {kLargest, kLargest}, {kSmallest, kSmallest}, {kLargest, kSmallest}, {kSmallest, kLargest}};
            iq[2 * k] = corners[k % 4][0];
            iq[2 * k + 1] = corners[k % 4][1];
        }
        break;
    case Input::FullRange:
        for (std::int32_t& value : iq)
            value = static_cast<std::int32_t>(random() >> 8) - (1 << 23);
        break;
    case Input::Small:
        for (std::int32_t& value : iq)
            value = static_cast<std::int32_t>(random() >> 29) - 4;
        break;
    }
    return iq;
}

// Every output value is the exact rotation of its input sample, rounded to
// nearest and clamped to 24 bits: within half a step of the exact value
// clamped. The phase is the exact one across calls of every size, across
// retunes in mid-call and mid-period (each new offset going on from the
// phase reached), from a pass-through start and after a retune to 0; a
// value is counted as clipped when its rounding leaves 24 bits.
TEST(FrequencyShiftTest, EverySampleIsTheExactRotationRoundedAndClamped)
{
    struct Case {
        std::string name;
        std::uint32_t rateHz;
        std::vector<Retune> schedule;
    };
    const std::int64_t fraction = 1234; // 1234/65536 Hz
    const Case cases[] = {
        {"960 kHz, up, down, to 0 and on",
         960'000,
         {{0, 123'456 * kUnitsPerHz + fraction},
          {1000, -300'000 * kUnitsPerHz - 7},
          {3001, 0},
          {4500, offsetUnits(14'200'000, 14'200'000)}}},
        {"48 kHz, sub-hertz, then near half the rate", 48'000, {{0, -5}, {777, 23'999 * kUnitsPerHz + fraction}}},
        {"192 kHz, from a pass-through", 192'000, {{0, 0}, {600, offsetUnits(7'100'000, 7'080'000)}}},
    };
    const std::size_t cuts[] = {240, 1, 17, 255, 1500, 3, 1024};
    constexpr std::size_t kPairs = 8000;
    for (const Case& c : cases) {
        for (const Input input : {Input::FullScaleTone, Input::Corners, Input::FullRange, Input::Small}) {
            SCOPED_TRACE(c.name + ", input " + std::to_string(static_cast<int>(input)));
            const std::vector<std::int32_t> iq = makeInput(input, c.rateHz, kPairs);
            FrequencyShift shift(toHz(c.schedule[0].offsetUnits), c.rateHz);
            const std::vector<std::int32_t> out = shiftInCalls(shift, iq, c.schedule, cuts);
            ASSERT_EQ(out.size(), iq.size());

            ExactPhase phase(c.rateHz);
            std::size_t next = 0;
            std::uint64_t mustClip = 0;
            std::uint64_t mayClip = 0;
            double worst = 0;
            for (std::size_t k = 0; k < kPairs; ++k, phase.advance()) {
                if (next < c.schedule.size() && c.schedule[next].atSample == k)
                    phase.setOffset(c.schedule[next++].offsetUnits);
                const Complex exact = Complex(iq[2 * k], iq[2 * k + 1]) * phase.rotation();
                for (const auto& [value, got] :
                     {std::pair{exact.real(), out[2 * k]}, std::pair{exact.imag(), out[2 * k + 1]}}) {
                    worst = std::max(worst, std::abs(got
                                                     - std::clamp(value, static_cast<double>(kSmallest),
                                                                  static_cast<double>(kLargest))));
                    // Beyond the last value that rounds into 24 bits.
                    const double beyond = std::max(value - (kLargest + 0.5), (kSmallest - 0.5) - value);
                    mustClip += beyond > 1e-6;
                    mayClip += std::abs(beyond) <= 1e-6;
                }
            }
            EXPECT_LE(worst, 0.5 + 1e-6);
            EXPECT_GE(shift.clipped(), mustClip);
            EXPECT_LE(shift.clipped(), mustClip + mayClip);
            if (input == Input::Corners) {
                EXPECT_GT(mustClip, kPairs / 2) << "the corners did not test the clamp";
            }
            if (input == Input::FullScaleTone) {
                EXPECT_LT(shift.clipped(), kPairs / 100) << "a full-scale tone clipped more than its rounding does";
            }
        }
    }
}

// The output depends on the samples and the retunes only, not on how the
// stream is cut into calls: bit for bit, with the same count of clipped
// values.
TEST(FrequencyShiftTest, TheStreamsCutsDoNotChangeIt)
{
    const std::uint32_t rateHz = 960'000;
    const std::vector<std::int32_t> iq = makeInput(Input::FullRange, rateHz, 20'000);
    const Retune schedule[] = {{0, 77'777 * kUnitsPerHz + 5}, {9'999, -1}, {12'345, 0}, {15'000, 5 * kUnitsPerHz}};
    const std::size_t datagrams[] = {240};
    const std::size_t uneven[] = {1, 1023, 1024, 1025, 2, 255, 256, 257, 4000, 7};
    FrequencyShift byDatagram(toHz(schedule[0].offsetUnits), rateHz);
    FrequencyShift byUneven(toHz(schedule[0].offsetUnits), rateHz);
    const std::vector<std::int32_t> a = shiftInCalls(byDatagram, iq, schedule, datagrams);
    const std::vector<std::int32_t> b = shiftInCalls(byUneven, iq, schedule, uneven);
    ASSERT_EQ(a.size(), iq.size());
    EXPECT_TRUE(a == b);
    EXPECT_EQ(byDatagram.clipped(), byUneven.clipped());
    EXPECT_GT(byDatagram.clipped(), 0u);
}

// At an offset of 0 (or a whole turn) the very samples given are handed on,
// not a copy, whole pairs only; a retune to 0 before any phase has built up
// still passes them.
TEST(FrequencyShiftTest, ZeroOffsetHandsTheSamplesOnUntouched)
{
    struct Case {
        double offsetHz;
        std::optional<double> retuneHz;
    };
    const Case cases[] = {{0.0, {}}, {48'000.0, {}}, {-96'000.0, {}}, {1'000.5, 0.0}};
    std::vector<std::int32_t> iq = makeInput(Input::Corners, 48'000, 240);
    iq.push_back(99); // half a pair
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsetHz);
        FrequencyShift shift(c.offsetHz, 48'000);
        if (c.retuneHz)
            shift.retune(*c.retuneHz);
        EXPECT_EQ(shift.step(), 0u);
        int fired = 0;
        shift.pairsReady.connect([&](std::span<const std::int32_t> pairs) {
            ++fired;
            EXPECT_EQ(pairs.data(), iq.data());
            EXPECT_EQ(pairs.size(), iq.size() - 1);
        });
        shift.process(iq);
        shift.process(std::span<const std::int32_t>(iq.data(), 1));
        EXPECT_EQ(fired, 1);
        EXPECT_EQ(shift.clipped(), 0u);
    }
}

// A carrier at the radio's centre (constant samples) lands at centre minus
// the client's frequency, a fraction of a hertz included: its phase, from
// 0 at the first sample, is within 1e-6 rad of the exact one after 10 s at
// 960 kHz and after 10 minutes at 48 kHz (28.8 million samples each; a
// frequency error below 2e-8 and 3e-10 Hz). Measured on 4,096 samples at
// each end, where the rounding of the samples leaves about 1e-9 rad.
TEST(FrequencyShiftTest, LandsOnTheExactFrequencyWithoutDrift)
{
    struct Case {
        std::uint32_t rateHz;
        std::int32_t radioHz;
        std::int64_t clientHz;
        std::uint64_t seconds;
    };
    const Case cases[] = {
        {960'000, 14'200'000, 14'550'000, 10}, // +350 kHz less a fraction
        {960'000, 14'200'000, 13'900'001, 10}, // -300 kHz
        {192'000, 7'100'000, 7'100'000, 60},   // the rounding of the word alone: about a hundredth of a hertz
        {48'000, 3'650'000, 3'663'000, 600},
    };
    constexpr std::size_t kWindow = 4096;
    constexpr std::size_t kCall = 16384;
    const Complex carrier = std::polar(kFullScale24 / 2, 0.3);
    std::vector<std::int32_t> in(2 * kCall);
    for (std::size_t k = 0; k < kCall; ++k) {
        in[2 * k] = static_cast<std::int32_t>(std::lround(carrier.real()));
        in[2 * k + 1] = static_cast<std::int32_t>(std::lround(carrier.imag()));
    }
    const Complex input(in[0], in[1]);
    for (const Case& c : cases) {
        const std::int64_t units = offsetUnits(c.radioHz, c.clientHz);
        SCOPED_TRACE(std::to_string(c.rateHz) + " Hz, offset " + std::to_string(toHz(units)) + " Hz");
        FrequencyShift shift(toHz(units), c.rateHz);
        const std::uint64_t lastAt = c.seconds * c.rateHz;
        std::vector<Complex> first;
        std::vector<Complex> last;
        std::uint64_t made = 0;
        shift.pairsReady.connect([&](std::span<const std::int32_t> pairs) {
            const std::uint64_t n = pairs.size() / 2;
            for (std::uint64_t k = 0; k < n; ++k) {
                const std::uint64_t at = made + k;
                if (at < kWindow)
                    first.emplace_back(pairs[2 * k], pairs[2 * k + 1]);
                else if (at >= lastAt && at < lastAt + kWindow)
                    last.emplace_back(pairs[2 * k], pairs[2 * k + 1]);
                else if (at >= kWindow && at < lastAt)
                    k = std::min(n, lastAt - made) - 1; // nothing to look at before the last window
            }
            made += n;
        });
        while (made < lastAt + kWindow)
            shift.process(in);
        ASSERT_EQ(last.size(), kWindow);

        // Each window against the exact rotation of the input from its
        // first sample on: 1 where the phase is exact.
        const auto againstExact = [&](const std::vector<Complex>& window, std::uint64_t from) {
            ExactPhase phase(c.rateHz);
            phase.setOffset(units);
            phase.advance(from);
            Complex sum = 0;
            for (const Complex& z : window) {
                sum += z * std::conj(input * phase.rotation());
                phase.advance();
            }
            return sum / (std::norm(input) * static_cast<double>(window.size()));
        };
        const Complex atFirst = againstExact(first, 0);
        const Complex atLast = againstExact(last, lastAt);
        EXPECT_NEAR(std::abs(atFirst), 1.0, 1e-6);
        EXPECT_NEAR(std::arg(atFirst), 0.0, 1e-6);
        EXPECT_NEAR(std::abs(atLast), 1.0, 1e-6);
        EXPECT_NEAR(std::arg(atLast), 0.0, 1e-6);
        const double errorHz = std::arg(atLast) / (2 * std::numbers::pi * static_cast<double>(c.seconds));
        ::testing::Test::RecordProperty("frequency_error_hz_" + std::to_string(c.rateHz) + "_" + std::to_string(units),
                                        scientific(errorHz));
    }
}

// A full-scale tone, shifted by offsets with fractions of a hertz: nothing
// in the spectrum but the tone, everything else at least 110 dB below full
// scale. The tone lands on an FFT bin, so that the window's own skirts
// (Blackman-Harris, 92 dB) do not hide what the shift adds.
TEST(FrequencyShiftTest, SpursAreFarBelowAFullScaleTone)
{
    constexpr std::size_t kSize = 65536;
    struct Case {
        std::uint32_t rateHz;
        std::int64_t toneHz;
        std::int64_t bin; // where the tone lands: bin * rate / kSize
    };
    const Case cases[] = {
        {960'000, 100'000, -10'000}, // 246,484.375 Hz
        {960'000, -420'000, 15'000}, // -639,726.5625 Hz: past half the rate
        {192'000, 33'333, 333},      // 32,357.4140625 Hz
        {48'000, 5'000, 12'345},     // -4,041.748046875 Hz
    };
    double worstDb = -1000;
    for (const Case& c : cases) {
        // bin * rate / kSize in 1/65536 Hz is bin * rate, as kSize is 65536.
        const std::int64_t units = c.toneHz * kUnitsPerHz - c.bin * c.rateHz;
        SCOPED_TRACE(std::to_string(c.rateHz) + " Hz, offset " + std::to_string(toHz(units)) + " Hz");
        FrequencyShift shift(toHz(units), c.rateHz);
        std::vector<std::int32_t> out;
        shift.pairsReady.connect(
            [&](std::span<const std::int32_t> pairs) { out.insert(out.end(), pairs.begin(), pairs.end()); });
        std::vector<std::int32_t> in(2 * 240);
        for (std::uint64_t first = 0; out.size() < 2 * kSize; first += 240) {
            test::writeTone(c.toneHz, c.rateHz, kFullScale24, first, in);
            shift.process(in);
        }
        out.resize(2 * kSize);
        const std::vector<double> magnitude = test::spectrum(test::toComplex(out));
        const auto toneBin =
            static_cast<std::size_t>((c.bin % std::int64_t{kSize} + std::int64_t{kSize}) % std::int64_t{kSize});
        EXPECT_NEAR(test::decibels(magnitude[toneBin] / kFullScale24), 0.0, 0.001);
        double largest = 0;
        for (std::size_t k = 0; k < kSize; ++k) {
            const std::size_t distance = std::min((k - toneBin) % kSize, (toneBin - k) % kSize);
            if (distance > 3) // the window's main lobe: 3 bins each side
                largest = std::max(largest, magnitude[k]);
        }
        const double spurDb = test::decibels(largest / kFullScale24);
        EXPECT_LE(spurDb, -110.0);
        worstDb = std::max(worstDb, spurDb);
    }
    ::testing::Test::RecordProperty("worst_spur_dbfs", scientific(worstDb));
}

TEST(FrequencyShiftTest, AllocatesNothingOnceMade)
{
    if (!test::countsAllocations())
        GTEST_SKIP() << "allocations are not counted under the sanitizers";
    FrequencyShift shift(12'345.678, 960'000);
    std::size_t pairs = 0;
    shift.pairsReady.connect([&](std::span<const std::int32_t> iq) { pairs += iq.size() / 2; });
    const std::vector<std::int32_t> in = makeInput(Input::FullRange, 960'000, 3000);
    const long before = test::allocationCount();
    for (int call = 0; call < 1000; ++call) {
        if (call % 100 == 50)
            shift.retune(-call * 100.25);
        shift.process(std::span<const std::int32_t>(in).first(2 * static_cast<std::size_t>(1 + call * 7 % 3000)));
    }
    EXPECT_EQ(test::allocationCount() - before, 0);
    EXPECT_GT(pairs, 0u);
}

// A channel: the shift to the client's frequency, then the real Resampler
// to its rate. A tone anywhere in ±0.45 R of the client's frequency lands
// where it belongs (within one FFT bin) at the converter's level; a
// full-scale carrier 0.55 R or more away, anywhere else in the radio's
// band (another channel's), is at least 100 dB down.
struct ChannelCase {
    std::uint32_t radioHz;
    std::uint32_t clientHz;
    std::int64_t offsetUnits; // the client's frequency from the radio's centre
    std::string name() const
    {
        return std::to_string(radioHz) + " to " + std::to_string(clientHz) + " at " + std::to_string(toHz(offsetUnits))
               + " Hz";
    }
};

const ChannelCase kChannels[] = {
    {960'000, 48'000, 300'000 * kUnitsPerHz + 12'345},
    {960'000, 800'000, -40'000 * kUnitsPerHz - 3},
    {96'000, 48'000, 20'000 * kUnitsPerHz + 1},
    {384'000, 250'000, -60'000 * kUnitsPerHz - kUnitsPerHz / 2},
};

// A tone at toneHz through the channel; `count` output pairs after 100 ms of
// settling.
std::vector<Complex> throughChannel(const ChannelCase& channel, std::int64_t toneHz, double amplitude,
                                    std::size_t count)
{
    FrequencyShift shift(toHz(channel.offsetUnits), channel.radioHz);
    auto resampler = Resampler::create(channel.radioHz, channel.clientHz, true);
    EXPECT_NE(resampler, nullptr);
    if (!resampler)
        return {};
    shift.pairsReady.connect([&](std::span<const std::int32_t> iq) { resampler->process(iq); });
    std::vector<std::int32_t> out;
    resampler->pairsReady.connect(
        [&](std::span<const std::int32_t> iq) { out.insert(out.end(), iq.begin(), iq.end()); });
    const std::size_t skip = channel.clientHz / 10;
    std::vector<std::int32_t> in(2 * 240);
    for (std::uint64_t first = 0; out.size() < 2 * (skip + count); first += 240) {
        test::writeTone(toneHz, channel.radioHz, amplitude, first, in);
        shift.process(in);
    }
    return test::toComplex(std::span<const std::int32_t>(out).subspan(2 * skip, 2 * count));
}

// The complex amplitude of a tone at a frequency with a fraction.
double levelAt(std::span<const Complex> z, double frequencyHz, std::uint32_t rateHz)
{
    Complex sum = 0;
    for (std::size_t k = 0; k < z.size(); ++k)
        sum += z[k] * std::polar(1.0, -2 * std::numbers::pi * frequencyHz * static_cast<double>(k) / rateHz);
    return std::abs(sum) / static_cast<double>(z.size());
}

TEST(FrequencyShiftTest, AChannelLandsItsBandInPlace)
{
    constexpr std::size_t kSize = 8192;
    const double amplitude = kFullScale24 / 2;
    for (const ChannelCase& channel : kChannels) {
        SCOPED_TRACE(channel.name());
        const double centreHz = toHz(channel.offsetUnits);
        const double edgeHz = 0.45 * channel.clientHz;
        const double binHz = static_cast<double>(channel.clientHz) / kSize;
        for (const double place : {-1.0, -0.6, -0.2, 0.1, 0.5, 1.0}) {
            // A whole-hertz tone at the radio's rate, just inside the edge.
            const auto toneHz = static_cast<std::int64_t>(place < 0 ? std::ceil(centreHz + place * edgeHz)
                                                                    : std::floor(centreHz + place * edgeHz));
            const double landsHz = static_cast<double>(toneHz) - centreHz;
            SCOPED_TRACE(landsHz);
            const std::vector<Complex> z = throughChannel(channel, toneHz, amplitude, kSize);
            ASSERT_EQ(z.size(), kSize);
            const std::vector<double> magnitude = test::spectrum(z);
            const auto peak =
                static_cast<std::size_t>(std::max_element(magnitude.begin(), magnitude.end()) - magnitude.begin());
            EXPECT_LE(std::abs(test::binFrequency(peak, kSize, channel.clientHz) - landsHz), binHz);
            EXPECT_NEAR(test::decibels(levelAt(z, landsHz, channel.clientHz) / amplitude), -0.01, 0.1);
        }
    }
}

TEST(FrequencyShiftTest, AChannelRejectsItsNeighbours)
{
    constexpr std::size_t kSize = 8192;
    for (const ChannelCase& channel : kChannels) {
        SCOPED_TRACE(channel.name());
        const double centreHz = toHz(channel.offsetUnits);
        double worstDb = -1000;
        int carriers = 0;
        // Both sides of the channel, from 0.55 R off to the radio's band
        // edge: the nearest, the middle and the farthest.
        const double radioEdgeHz = 0.49 * channel.radioHz;
        const double nearHz = 0.55 * channel.clientHz;
        for (const auto& [from, to] :
             {std::pair{centreHz + nearHz, radioEdgeHz}, std::pair{centreHz - nearHz, -radioEdgeHz}}) {
            if (std::abs(from) > radioEdgeHz || (to - from) * (from - centreHz) < 0)
                continue; // no room on this side
            for (const double share : {0.0, 0.5, 1.0}) {
                const double atHz = from + share * (to - from);
                const auto toneHz = static_cast<std::int64_t>(atHz > centreHz ? std::ceil(atHz) : std::floor(atHz));
                SCOPED_TRACE(toneHz);
                const std::vector<Complex> z = throughChannel(channel, toneHz, kFullScale24, kSize);
                ASSERT_EQ(z.size(), kSize);
                const std::vector<double> magnitude = test::spectrum(z);
                const double levelDb =
                    test::decibels(*std::max_element(magnitude.begin(), magnitude.end()) / kFullScale24);
                EXPECT_LE(levelDb, -100.0);
                worstDb = std::max(worstDb, levelDb);
                ++carriers;
            }
        }
        EXPECT_GE(carriers, 3);
        ::testing::Test::RecordProperty("worst_rejection_db_" + std::to_string(channel.radioHz) + "_"
                                            + std::to_string(channel.clientHz),
                                        scientific(worstDb));
    }
}

} // namespace
} // namespace ferrolink
