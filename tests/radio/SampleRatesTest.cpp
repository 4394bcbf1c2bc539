// Which HiQSDR rate serves a client's requested sample rate.
#include "radio/SampleRates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace ferrolink {
namespace {

TEST(SampleRatesTest, ListedRatesAreWhatTheirCodesGive)
{
    std::uint32_t previous = 0;
    for (const SampleRate& rate : SampleRates::kRates) {
        SCOPED_TRACE(rate.code);
        EXPECT_EQ(SampleRates::rateOf(rate.code), rate.hz);
        EXPECT_EQ(rate.hz * 64u * static_cast<std::uint32_t>(rate.code + 1), kRadioClockHz);
        EXPECT_GT(rate.hz, previous); // slowest first: choose() looks between neighbours
        previous = rate.hz;
    }
    EXPECT_EQ(SampleRates::rateOf(37), 48'000u * 40u / 38u); // the code before start-up
}

TEST(SampleRatesTest, NearestRateByRatio)
{
    struct Case {
        const char* name;
        std::uint32_t requested;
        int code;
        std::uint32_t hz;
    };
    // Between 48 k and 96 k the ratios balance at sqrt(48 k * 96 k) = 67,882.
    const Case cases[] = {
        {"zero", 0, 39, 48'000},
        {"below the slowest", 32'000, 39, 48'000},
        {"exactly 48 k", 48'000, 39, 48'000},
        {"SDR-IP 62.5 k: 48 k is 1.30 off, 96 k 1.54", 62'500, 39, 48'000},
        {"just below the balance", 67'882, 39, 48'000},
        {"just above the balance", 67'883, 19, 96'000},
        {"exactly 96 k", 96'000, 19, 96'000},
        {"100 k", 100'000, 19, 96'000},
        {"200 k", 200'000, 9, 192'000},
        {"Cloud 245,760", 245'760, 7, 240'000},
        {"SDR-IP 250 k", 250'000, 7, 240'000},
        {"400 k", 400'000, 4, 384'000},
        {"SDR-IP 615,384: 480 k is 1.28 off, 960 k 1.56", 615'384, 3, 480'000},
        {"Cloud 1,228,800", 1'228'800, 1, 960'000},
        {"exactly 960 k", 960'000, 1, 960'000},
        {"above the fastest: the fastest", 2'000'000, 1, 960'000},
        {"largest request", 0xFFFFFFFF, 1, 960'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleRate rate = SampleRates::choose(c.requested);
        EXPECT_EQ(rate.code, c.code);
        EXPECT_EQ(rate.hz, c.hz);
    }
}

TEST(SampleRatesTest, SwitchesWhereTheRatiosBalance)
{
    // Between neighbours a and b the choice turns at sqrt(a * b): up to it
    // the slower rate is nearer by ratio, above it the faster one. (No
    // product of neighbours here is a perfect square, so there is no tie.)
    for (std::size_t i = 1; i < SampleRates::kRates.size(); ++i) {
        const std::uint64_t product = std::uint64_t{SampleRates::kRates[i - 1].hz} * SampleRates::kRates[i].hz;
        auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(product)));
        while (root * root > product)
            --root;
        while ((root + 1) * (root + 1) <= product)
            ++root;
        SCOPED_TRACE(root);
        ASSERT_NE(root * root, product);
        EXPECT_EQ(SampleRates::choose(static_cast<std::uint32_t>(root)).code, SampleRates::kRates[i - 1].code);
        EXPECT_EQ(SampleRates::choose(static_cast<std::uint32_t>(root + 1)).code, SampleRates::kRates[i].code);
    }
}

TEST(SampleRatesTest, WindowShowsItsThreeRates)
{
    EXPECT_EQ(SampleRates::windowChoice(39), RateChoice::Rate50kHz);
    EXPECT_EQ(SampleRates::windowChoice(19), RateChoice::Rate100kHz);
    EXPECT_EQ(SampleRates::windowChoice(9), RateChoice::Rate200kHz);
    for (int code : {1, 3, 4, 7, 37})
        EXPECT_EQ(SampleRates::windowChoice(code), std::nullopt) << code;
}

} // namespace
} // namespace ferrolink
