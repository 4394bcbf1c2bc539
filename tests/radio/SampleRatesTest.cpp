// Which HiQSDR rate serves a client's requested sample rate.
#include "radio/SampleRates.h"

#include <gtest/gtest.h>

namespace ferrolink {
namespace {

TEST(SampleRatesTest, ListedRatesAreWhatTheirCodesGive)
{
    std::uint32_t previous = 0;
    for (const SampleRate& rate : SampleRates::kRates) {
        SCOPED_TRACE(rate.code);
        EXPECT_EQ(SampleRates::rateOf(rate.code), rate.hz);
        EXPECT_EQ(rate.hz * 64u * static_cast<std::uint32_t>(rate.code + 1), SampleRates::kClockHz);
        EXPECT_GT(rate.hz, previous); // slowest first, so choose() finds the slowest that fits
        previous = rate.hz;
    }
    EXPECT_EQ(SampleRates::rateOf(37), 48'000u * 40u / 38u); // the code before start-up
}

TEST(SampleRatesTest, SlowestRateAtOrAboveTheRequest)
{
    struct Case {
        const char* name;
        std::uint32_t requested;
        int code;
        std::uint32_t hz;
    };
    const Case cases[] = {
        {"zero", 0, 39, 48'000},
        {"exactly 48 k", 48'000, 39, 48'000},
        {"just above 48 k", 48'001, 19, 96'000},
        {"SDR-IP 62.5 k", 62'500, 19, 96'000},
        {"exactly 96 k", 96'000, 19, 96'000},
        {"100 k", 100'000, 9, 192'000},
        {"200 k", 200'000, 7, 240'000},
        {"SDR-IP 250 k", 250'000, 4, 384'000},
        {"SDR-IP 615,384", 615'384, 1, 960'000},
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
