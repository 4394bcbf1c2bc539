// The resampler on synthetic tones: where a tone lands and at what level,
// what becomes of a tone the client's band cannot hold, the exact rate over
// a minute, a change of rate, clipping, allocations.
#include "stream/Resampler.h"

#include "support/AllocationCount.h"
#include "support/Tones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace ferrolink {
namespace {

using test::Complex;

constexpr double kFullScale24 = (1 << 23) - 1;
constexpr double kGainDb = -0.01; // the resampler's headroom
constexpr std::size_t kDatagramPairs = 240;

struct RatePair {
    std::uint32_t radioHz;
    std::uint32_t clientHz;
    std::string name() const { return std::to_string(radioHz) + " to " + std::to_string(clientHz); }
};

// What Ferrolink's clients ask for, from the radio rate that serves them,
// and the two extremes.
const RatePair kRatePairs[] = {
    {960'000, 800'000}, {240'000, 200'000}, {96'000, 50'000}, {960'000, 1'228'800},
    {96'000, 62'500},   {960'000, 615'384}, {48'000, 8'000},  {960'000, 2'048'000},
};

// Runs a tone through a new resampler in datagrams of 240 pairs; returns
// `count` output pairs taken after `skip` pairs of settling.
std::vector<Complex> resampleTone(const RatePair& rates, std::int64_t frequencyHz, double amplitude, bool wide,
                                  std::size_t skip, std::size_t count)
{
    auto resampler = Resampler::create(rates.radioHz, rates.clientHz, wide);
    EXPECT_NE(resampler, nullptr);
    if (!resampler)
        return {};
    std::vector<std::int32_t> out;
    resampler->pairsReady.connect(
        [&](std::span<const std::int32_t> iq) { out.insert(out.end(), iq.begin(), iq.end()); });
    std::vector<std::int32_t> in(2 * kDatagramPairs);
    for (std::uint64_t first = 0; out.size() < 2 * (skip + count); first += kDatagramPairs) {
        test::writeTone(frequencyHz, rates.radioHz, amplitude, first, in);
        resampler->process(in);
    }
    return test::toComplex(std::span<const std::int32_t>(out).subspan(2 * skip, 2 * count));
}

// Pairs of output to skip before measuring: the filter's delay and settling.
std::size_t settling(const RatePair& rates)
{
    return rates.clientHz / 10; // 100 ms
}

TEST(ResamplerTest, ToneLandsOnItsFrequencyAtItsLevelAcrossThePassband)
{
    constexpr std::size_t kSize = 8192;
    const double amplitude = kFullScale24 / 2;
    for (const RatePair& rates : kRatePairs) {
        SCOPED_TRACE(rates.name());
        // The passband is ±0.45 of the client's rate, or the radio's whole
        // band where the client's is wider.
        const double edge = 0.45 * std::min(rates.clientHz, rates.radioHz);
        double lowest = 1e9;
        double highest = -1e9;
        for (const double place : {-1.0, -0.7, -0.3, 0.05, 0.5, 0.9, 1.0}) {
            const auto frequencyHz = static_cast<std::int64_t>(std::lround(place * edge));
            SCOPED_TRACE(frequencyHz);
            const auto z = resampleTone(rates, frequencyHz, amplitude, true, settling(rates), kSize);
            ASSERT_EQ(z.size(), kSize);
            const auto magnitude = test::spectrum(z);
            const auto peak =
                static_cast<std::size_t>(std::max_element(magnitude.begin(), magnitude.end()) - magnitude.begin());
            const double binHz = static_cast<double>(rates.clientHz) / kSize;
            EXPECT_LE(std::abs(test::binFrequency(peak, kSize, rates.clientHz) - static_cast<double>(frequencyHz)),
                      binHz);
            const double levelDb =
                test::decibels(std::abs(test::toneAmplitude(z, frequencyHz, rates.clientHz)) / amplitude);
            lowest = std::min(lowest, levelDb);
            highest = std::max(highest, levelDb);
        }
        EXPECT_LE(highest - lowest, 0.1) << "not flat";
        EXPECT_NEAR(lowest, kGainDb, 0.1);
        EXPECT_NEAR(highest, kGainDb, 0.1);
    }
}

// A full-scale tone outside the client's ±R/2 but inside the radio's band
// must not fold back into the client's band: at least 125 dB down in 24-bit
// output, below one step in 16-bit output. Where the client's band is the
// wider, the radio's band edge is the limit: nothing may appear beyond it.
// (Measured over tones from just past R/2 to the radio's band edge: 130.9
// dB down at worst, 48,000 to 8,000; Resampler.h and the README say 130.)
TEST(ResamplerTest, WhatTheClientsBandCannotHoldIsGone)
{
    constexpr std::size_t kSize = 8192;
    for (const RatePair& rates : kRatePairs) {
        SCOPED_TRACE(rates.name());
        const double radioEdge = rates.radioHz / 2.0;
        const double clientEdge = rates.clientHz / 2.0;
        if (clientEdge < radioEdge) {
            for (const double place : {1.001, 1.2, -1.1}) {
                const double f = place * clientEdge;
                if (std::abs(f) >= 0.98 * radioEdge)
                    continue;
                const auto frequencyHz = static_cast<std::int64_t>(std::lround(f));
                SCOPED_TRACE(frequencyHz);
                const auto z24 = resampleTone(rates, frequencyHz, kFullScale24, true, settling(rates), kSize);
                const auto magnitude = test::spectrum(z24);
                EXPECT_LE(test::decibels(*std::max_element(magnitude.begin(), magnitude.end()) / kFullScale24), -125.0);
                const auto z16 = resampleTone(rates, frequencyHz, kFullScale24, false, settling(rates), kSize);
                for (const Complex& value : z16)
                    ASSERT_LE(std::max(std::abs(value.real()), std::abs(value.imag())), 1.0);
            }
        } else {
            // Upsampling: a tone near the radio's band edge, and the images
            // between the radio's edge and the client's must be gone.
            const auto frequencyHz = static_cast<std::int64_t>(std::lround(0.8 * radioEdge));
            const auto z = resampleTone(rates, frequencyHz, kFullScale24, true, settling(rates), kSize);
            const auto magnitude = test::spectrum(z);
            double worst = 0;
            for (std::size_t k = 0; k < kSize; ++k) {
                if (std::abs(test::binFrequency(k, kSize, rates.clientHz)) > 1.05 * radioEdge)
                    worst = std::max(worst, magnitude[k]);
            }
            EXPECT_LE(test::decibels(worst / kFullScale24), -125.0);
        }
    }
}

// A minute of input in datagrams of 240 pairs: the output keeps the tone's
// phase, so its rate is R exactly (a slip of one sample would turn the
// phase by 2 pi f / R, here about 1.3 rad), and from packet to packet the
// samples are the tone itself, with no seam.
TEST(ResamplerTest, ExactRateAndAnUnbrokenToneOverAMinute)
{
    const RatePair cases[] = {{240'000, 200'000}, {960'000, 615'384}};
    for (const RatePair& rates : cases) {
        SCOPED_TRACE(rates.name());
        const auto frequencyHz = static_cast<std::int64_t>(rates.clientHz / 5);
        const double amplitude = kFullScale24 / 4;
        // The tone's samples at the radio's rate, one period of the
        // frequency's ratio to the rate, made once.
        std::vector<std::int32_t> period(2 * rates.radioHz);
        test::writeTone(frequencyHz, rates.radioHz, amplitude, 0, period);

        auto resampler = Resampler::create(rates.radioHz, rates.clientHz, true);
        ASSERT_NE(resampler, nullptr);
        constexpr std::size_t kWindow = 200'000; // 1,000 packets of 200 pairs
        const std::uint64_t firstAt = 10ull * rates.clientHz;
        const std::uint64_t secondAt = 70ull * rates.clientHz;
        std::uint64_t made = 0;
        std::vector<Complex> first;
        std::vector<Complex> second;
        resampler->pairsReady.connect([&](std::span<const std::int32_t> iq) {
            for (std::size_t k = 0; k < iq.size() / 2; ++k, ++made) {
                const Complex value(iq[2 * k], iq[2 * k + 1]);
                if (made >= firstAt && made < firstAt + kWindow)
                    first.push_back(value);
                else if (made >= secondAt && made < secondAt + kWindow)
                    second.push_back(value);
            }
        });
        std::vector<std::int32_t> in(2 * kDatagramPairs);
        std::uint64_t at = 0;
        while (second.size() < kWindow) {
            for (std::size_t k = 0; k < 2 * kDatagramPairs; ++k)
                in[k] = period[(2 * at + k) % period.size()];
            at += kDatagramPairs;
            resampler->process(in);
        }
        const Complex atFirst = test::toneAmplitude(first, frequencyHz, rates.clientHz, firstAt);
        const Complex atSecond = test::toneAmplitude(second, frequencyHz, rates.clientHz, secondAt);
        EXPECT_LT(std::abs(std::arg(atSecond / atFirst)), 0.01) << "the phase moved over 60 s";
        // Every sample of the 1,000 packets is the tone: the worst deviation
        // from it is far below the tone (the rounding of 24-bit samples).
        double worst = 0;
        for (std::size_t k = 0; k < first.size(); ++k)
            worst = std::max(worst,
                             std::abs(first[k] - atFirst * test::toneSample(frequencyHz, rates.clientHz, firstAt + k)));
        EXPECT_LT(test::decibels(worst / std::abs(atFirst)), -90.0);
    }
}

// A rate change while streaming takes a new resampler (the data path swaps
// it between two datagrams): the tone goes on at the same frequency after
// the new filter's own settling, and never overshoots meanwhile.
TEST(ResamplerTest, RateChangeSettlesWithoutAClick)
{
    const std::uint32_t clientHz = 62'500;
    const std::int64_t frequencyHz = 10'000;
    const double amplitude = kFullScale24 / 2;
    std::vector<std::int32_t> out;
    std::vector<std::int32_t> in(2 * kDatagramPairs);
    std::size_t switchedAt = 0;
    for (const std::uint32_t radioHz : {96'000u, 192'000u}) {
        auto resampler = Resampler::create(radioHz, clientHz, true);
        ASSERT_NE(resampler, nullptr);
        resampler->pairsReady.connect(
            [&](std::span<const std::int32_t> iq) { out.insert(out.end(), iq.begin(), iq.end()); });
        switchedAt = out.size() / 2;
        for (std::uint64_t first = 0; first < radioHz / 4; first += kDatagramPairs) {
            test::writeTone(frequencyHz, radioHz, amplitude, first, in);
            resampler->process(in);
        }
    }
    const auto z = test::toComplex(out);
    double largest = 0;
    for (const Complex& value : z)
        largest = std::max(largest, std::abs(value));
    EXPECT_LT(largest, amplitude * 1.1) << "overshoot at the change";
    // 20 ms after the change the tone is clean again.
    const std::size_t settled = switchedAt + clientHz / 50;
    ASSERT_GT(z.size(), settled + 4096);
    const std::span<const Complex> after(z.data() + settled, 4096);
    const Complex tone = test::toneAmplitude(after, frequencyHz, clientHz, settled);
    EXPECT_NEAR(test::decibels(std::abs(tone) / amplitude), kGainDb, 0.1);
    double worst = 0;
    for (std::size_t k = 0; k < after.size(); ++k)
        worst = std::max(worst, std::abs(after[k] - tone * test::toneSample(frequencyHz, clientHz, settled + k)));
    EXPECT_LT(test::decibels(worst / amplitude), -90.0);
}

TEST(ResamplerTest, FullScaleToneFitsAndOvershootIsClampedAndCounted)
{
    const RatePair rates{96'000, 62'500};
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "24-bit" : "16-bit");
        const double limit = wide ? kFullScale24 : 32767;
        // A full-scale tone in the passband: once the filter has settled on
        // it (its abrupt start from silence rings like any edge), the
        // headroom keeps it whole.
        auto resampler = Resampler::create(rates.radioHz, rates.clientHz, wide);
        ASSERT_NE(resampler, nullptr);
        std::vector<std::int32_t> in(2 * kDatagramPairs);
        std::uint64_t clippedWhenSettled = 0;
        for (std::uint64_t first = 0; first < rates.radioHz; first += kDatagramPairs) {
            if (first == rates.radioHz / 10)
                clippedWhenSettled = resampler->clipped();
            test::writeTone(20'000, rates.radioHz, kFullScale24, first, in);
            resampler->process(in);
        }
        EXPECT_EQ(resampler->clipped(), clippedWhenSettled);

        // Full-scale steps overshoot (the filter rings at an edge): clamped
        // to the width, each one counted.
        auto stepped = Resampler::create(rates.radioHz, rates.clientHz, wide);
        ASSERT_NE(stepped, nullptr);
        std::int32_t largest = 0;
        std::int32_t smallest = 0;
        stepped->pairsReady.connect([&](std::span<const std::int32_t> iq) {
            for (const std::int32_t v : iq) {
                largest = std::max(largest, v);
                smallest = std::min(smallest, v);
            }
        });
        for (int block = 0; block < 400; ++block) {
            std::fill(in.begin(), in.end(), block % 2 ? -(1 << 23) : (1 << 23) - 1);
            stepped->process(in);
        }
        EXPECT_GT(stepped->clipped(), 0u);
        EXPECT_EQ(largest, static_cast<std::int32_t>(limit));
        EXPECT_EQ(smallest, -static_cast<std::int32_t>(limit) - 1);
    }
}

TEST(ResamplerTest, AllocatesNothingOnceMade)
{
    if (!test::countsAllocations())
        GTEST_SKIP() << "allocations are not counted under the sanitizers";
    for (const RatePair& rates : kRatePairs) {
        SCOPED_TRACE(rates.name());
        auto resampler = Resampler::create(rates.radioHz, rates.clientHz, false);
        ASSERT_NE(resampler, nullptr);
        std::size_t pairs = 0;
        resampler->pairsReady.connect([&](std::span<const std::int32_t> iq) { pairs += iq.size() / 2; });
        std::vector<std::int32_t> in(2 * kDatagramPairs);
        const long before = test::allocationCount();
        for (std::uint64_t first = 0; first < 4000 * kDatagramPairs; first += kDatagramPairs) {
            test::writeTone(1'000, rates.radioHz, kFullScale24 / 2, first, in);
            resampler->process(in);
        }
        EXPECT_EQ(test::allocationCount() - before, 0);
        EXPECT_GT(pairs, 0u);
    }
}

TEST(ResamplerTest, ImpossibleRatesAreRefused)
{
    EXPECT_EQ(Resampler::create(0, 48'000, true), nullptr);
    EXPECT_EQ(Resampler::create(96'000, 0, true), nullptr);
}

} // namespace
} // namespace ferrolink
