// Which discovery requests get an answer: the clients' own bursts all do,
// floods from one source or from many get few, and the table of sources
// stays within its bound.
#include "discovery/AnswerLimiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ferrolink {
namespace {

using namespace std::chrono_literals;
using Clock = AnswerLimiter::Clock;

constexpr std::uint32_t kClient = 0x0A4D0002; // 10.77.0.2
const Clock::time_point kStart = Clock::time_point{} + 1h;

TEST(AnswerLimiterTest, ClientPatterns)
{
    // Requests from one source: (milliseconds from the start, answered?).
    struct Case {
        const char* name;
        std::vector<std::pair<int, bool>> requests;
    };
    const Case cases[] = {
        {"CuteSDR: subnet broadcast and 255.255.255.255 at once", {{0, true}, {0, true}}},
        {"gr-osmosdr: its own search, its SoapySDR backend 110 ms later", {{0, true}, {110, true}}},
        {"SoapyNetSDR: four at once", {{0, true}, {0, true}, {0, true}, {0, true}}},
        {"a fifth at once is too many", {{0, true}, {0, true}, {0, true}, {0, true}, {0, false}}},
        {"one more each 250 ms after a burst",
         {{0, true}, {0, true}, {0, true}, {0, true}, {249, false}, {250, true}, {251, false}, {500, true}}},
        {"the whole burst back after a second",
         {{0, true},
          {0, true},
          {0, true},
          {0, true},
          {1000, true},
          {1000, true},
          {1000, true},
          {1000, true},
          {1000, false}}},
        {"a search every second, as a client's list refreshes", {{0, true}, {1000, true}, {2000, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerLimiter limiter;
        for (const auto& [ms, answered] : c.requests) {
            SCOPED_TRACE(ms);
            EXPECT_EQ(limiter.allow(kClient, kStart + std::chrono::milliseconds(ms)), answered);
        }
    }
}

TEST(AnswerLimiterTest, OneSourceFloodingGetsItsRateOnlyAndOthersStillGetAnswers)
{
    AnswerLimiter limiter;
    int flooder = 0;
    int other = 0;
    // 10,000 requests in 10 s from one source; another asks once a second.
    for (int ms = 0; ms < 10'000; ++ms) {
        flooder += limiter.allow(kClient, kStart + std::chrono::milliseconds(ms));
        if (ms % 1000 == 500)
            other += limiter.allow(kClient + 1, kStart + std::chrono::milliseconds(ms));
    }
    EXPECT_EQ(flooder, 4 + 39); // 4 at once, then at 250, 500, ... 9,750 ms
    EXPECT_EQ(other, 10);
}

TEST(AnswerLimiterTest, SpoofedSourcesFloodingGetTheGlobalRateInFixedMemory)
{
    AnswerLimiter limiter;
    // A client's burst first, then 100 new sources every millisecond for
    // 2 s: 200,000 requests.
    for (int i = 0; i < AnswerLimiter::kBurst; ++i)
        ASSERT_TRUE(limiter.allow(kClient, kStart));
    int answered = 0;
    std::size_t mostHeld = 0;
    std::uint32_t source = 0x0B000000;
    for (int ms = 0; ms < 2000; ++ms) {
        const Clock::time_point now = kStart + std::chrono::milliseconds(ms);
        for (int i = 0; i < 100; ++i)
            answered += limiter.allow(source++, now);
        mostHeld = std::max(mostHeld, limiter.sourcesHeld(now));
    }
    // The 28 left of the global burst, then one each 31.25 ms.
    EXPECT_GE(answered, 28 + 62);
    EXPECT_LE(answered, 28 + 64);
    EXPECT_LE(mostHeld, AnswerLimiter::kMaxSources);
    // The flood over, a client is answered again.
    EXPECT_TRUE(limiter.allow(kClient, kStart + 3s));
}

} // namespace
} // namespace ferrolink
