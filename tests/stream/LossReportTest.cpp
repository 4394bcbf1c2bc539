// The radio's lost datagrams told once a second: what is new, the total.
#include "stream/LossReport.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace ferrolink {
namespace {

// Each tick's inputs are running totals, and the report must turn them into only what is new since
// the previous tick.
TEST(LossReportTest, NewLossIsToldOnceAndTheTotalWhenItGrows)
{
    struct Tick {
        std::uint64_t unread, gaps, pairs;
        std::uint32_t radioHz;
        // The seconds are the new pairs' time at that tick's rate, e.g. (3,933,360 − 576,240) /
        // 960,000 = 3.497 s.
        std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> lost; // fired this tick
        // The text's count is unread plus gaps, e.g. 16,388 + 1 = 16,389, and its time is the
        // seconds so far, 0.6 + 0.005 + 3.497 rounded to 4.1 s.
        const char* text;                                                   // fired this tick, or nullptr
    };
    const Tick ticks[] = {
        {0, 0, 0, 960'000, {}, "Lost from the radio: none"}, // the first tick says where things stand
        {0, 0, 0, 960'000, {}, nullptr},
        {2'400, 0, 576'000, 960'000, {{2'400, 0, 0.6}}, "Lost from the radio: 2,400 datagrams (0.6 s)"},
        {2'400, 0, 576'000, 960'000, {}, nullptr},
        // At another rate the same pairs are another time.
        {2'400, 1, 576'240, 48'000, {{0, 1, 0.005}}, "Lost from the radio: 2,401 datagrams (0.6 s)"},
        {16'388, 1, 3'933'360, 960'000, {{13'988, 0, 3.497}}, "Lost from the radio: 16,389 datagrams (4.1 s)"},
    };
    LossReport report;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> lost;
    std::vector<std::string> texts;
    report.lost.connect(
        [&](std::uint64_t unread, std::uint64_t gaps, double seconds) { lost.emplace_back(unread, gaps, seconds); });
    report.totalText.connect([&](const std::string& text) { texts.push_back(text); });
    // Ticks run in order on one report, because what counts as new depends on the ticks before.
    for (std::size_t i = 0; i < std::size(ticks); ++i) {
        SCOPED_TRACE(i);
        const Tick& tick = ticks[i];
        report.onTick(tick.unread, tick.gaps, tick.pairs, tick.radioHz);
        ASSERT_EQ(lost.size(), tick.lost.size());
        for (std::size_t k = 0; k < lost.size(); ++k) {
            EXPECT_EQ(std::get<0>(lost[k]), std::get<0>(tick.lost[k]));
            EXPECT_EQ(std::get<1>(lost[k]), std::get<1>(tick.lost[k]));
            EXPECT_DOUBLE_EQ(std::get<2>(lost[k]), std::get<2>(tick.lost[k]));
        }
        // Each tick may emit at most one text: on the first tick, or when the total has grown.
        EXPECT_EQ(texts, tick.text ? std::vector<std::string>{tick.text} : std::vector<std::string>{});
        // Both lists are cleared so the next tick's checks see only that tick's emissions.
        lost.clear();
        texts.clear();
    }
}

} // namespace
} // namespace ferrolink
