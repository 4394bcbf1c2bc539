// The HiQSDR's rates, and how a client's requested sample rate is served.
#include "radio/SampleRates.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ferrolink {
namespace {

TEST(SampleRatesTest, ListedRatesAreWhatTheirCodesGive)
{
    // Starting at 0 means the first listed rate only has to be above zero.
    std::uint32_t previous = 0;
    for (const SampleRate& rate : SampleRates::kRates) {
        SCOPED_TRACE(rate.code);
        EXPECT_EQ(SampleRates::rateOf(rate.code), rate.hz);
        // Each rate is the clock divided by 64 and by code + 1; for example code 19 gives 96,000 ×
        // 64 × 20 = 122,880,000.
        EXPECT_EQ(rate.hz * 64u * static_cast<std::uint32_t>(rate.code + 1), kRadioClockHz);
        EXPECT_GT(rate.hz, previous); // slowest first: serve() takes the first at or above
        previous = rate.hz;
    }
    // Code 37 gives 122,880,000 / 64 / 38 = 50,526 Hz with integer division, which is the same as
    // 48,000 × 40 / 38.
    EXPECT_EQ(SampleRates::rateOf(37), 48'000u * 40u / 38u); // the code before start-up
}

TEST(SampleRatesTest, EveryRequestIsServedExactlyFromTheSlowestRadioRateAtOrAboveIt)
{
    struct Case {
        const char* name;
        std::uint32_t requested;
        ServedRate served;
    };
    // Each row is {code, radioHz, clientHz}: the client rate is clamped to 8,000 to 2,048,000; the
    // radio runs at the slowest rate at or above it, or at 960,000 (code 1) when none is that
    // fast.
    const Case cases[] = {
        {"zero: the slowest client rate", 0, {39, 48'000, 8'000}},
        {"below the client range", 7'999, {39, 48'000, 8'000}},
        {"slowest client rate", 8'000, {39, 48'000, 8'000}},
        {"exactly 48 k: no resampling", 48'000, {39, 48'000, 48'000}},
        {"just above 48 k", 48'001, {19, 96'000, 48'001}},
        {"SDR++ 50 k", 50'000, {19, 96'000, 50'000}},
        {"SDR-IP 62.5 k", 62'500, {19, 96'000, 62'500}},
        {"exactly 96 k", 96'000, {19, 96'000, 96'000}},
        {"SDR++ 100 k", 100'000, {9, 192'000, 100'000}},
        {"200 k", 200'000, {7, 240'000, 200'000}},
        {"Cloud 245,760", 245'760, {4, 384'000, 245'760}},
        {"SDR-IP 250 k", 250'000, {4, 384'000, 250'000}},
        {"SDR++ 400 k", 400'000, {3, 480'000, 400'000}},
        {"SDR-IP 615,384", 615'384, {1, 960'000, 615'384}},
        {"SDR++ 800 k", 800'000, {1, 960'000, 800'000}},
        {"exactly 960 k", 960'000, {1, 960'000, 960'000}},
        {"Cloud 1,228,800: from 960 k", 1'228'800, {1, 960'000, 1'228'800}},
        {"SDR-IP 2 MHz", 2'000'000, {1, 960'000, 2'000'000}},
        {"fastest client rate", 2'048'000, {1, 960'000, 2'048'000}},
        {"above the client range", 2'048'001, {1, 960'000, 2'048'000}},
        {"largest request", 0xFFFFFFFF, {1, 960'000, 2'048'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServedRate served = SampleRates::serve(c.requested);
        EXPECT_EQ(served.code, c.served.code);
        EXPECT_EQ(served.radioHz, c.served.radioHz);
        EXPECT_EQ(served.clientHz, c.served.clientHz);
        // Whatever is served, its code must give back the radio rate that serve() reported.
        EXPECT_EQ(SampleRates::rateOf(served.code), served.radioHz);
    }
}

TEST(SampleRatesTest, WindowShowsItsThreeRates)
{
    // Only codes 39, 19 and 9 have a button in the window; every other code, the start-up 37
    // included, gives no choice.
    EXPECT_EQ(SampleRates::windowChoice(39), RateChoice::Rate50kHz);
    EXPECT_EQ(SampleRates::windowChoice(19), RateChoice::Rate100kHz);
    EXPECT_EQ(SampleRates::windowChoice(9), RateChoice::Rate200kHz);
    for (int code : {1, 3, 4, 7, 37})
        EXPECT_EQ(SampleRates::windowChoice(code), std::nullopt) << code;
}

} // namespace
} // namespace ferrolink
