// Packets per second turned into samples per second.
#include "shell/RateMeter.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolink {
namespace {

// Each packet counts as 240 samples: 1 packet gives 240 and 800 give 192000. Above the tally limit
// of 10000 the count starts again, so 10001 gives 0 and 10005 gives 5 * 240 = 960.
TEST(RateMeterTest, TickShowsSamplesPerSecond)
{
    struct Case {
        const char* name;
        int packets;
        const char* text;
    };
    const Case cases[] = {
        {"no stream", 0, "0"},
        {"one packet", 1, "240"},
        {"800 packets", 800, "192000"},
        {"24 datagrams give 25 packets", 25, "6000"},
        {"tally limit", 10000, "2400000"},
        {"one past the limit starts again at 0", 10001, "0"},
        {"five past the limit", 10005, "960"},
    };
    for (const Case& c : cases) {
        // The two ways must agree: counting packets one by one, or passing a running total, where
        // only the growth since the last tick counts.
        for (const bool oneByOne : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (oneByOne ? ", counted one by one" : ", as a running total"));
            RateMeter meter;
            std::vector<std::string> shown;
            meter.rateText.connect(test::appendTo(shown));
            if (oneByOne) {
                for (int i = 0; i < c.packets; ++i)
                    meter.countPacket();
            } else {
                meter.countTotal(1000); // where an earlier interval left the total
                meter.onTick();
                shown.clear();
                meter.countTotal(1000 + static_cast<std::uint64_t>(c.packets));
            }
            meter.onTick();
            meter.onTick(); // the tally was cleared by the first tick
            // The second tick shows 0 because no packets arrived after the first tick.
            EXPECT_EQ(shown, (std::vector<std::string>{c.text, "0"}));
            EXPECT_EQ(meter.tally(), 0);
        }
    }
}

TEST(RateMeterTest, EachTickCoversOnlyItsOwnInterval)
{
    RateMeter meter;
    std::vector<std::string> shown;
    meter.rateText.connect(test::appendTo(shown));
    for (int i = 0; i < 800; ++i)
        meter.countPacket();
    meter.onTick();
    for (int i = 0; i < 3; ++i)
        meter.countPacket();
    meter.onTick();
    meter.onTick();
    // The three ticks show 800, 3 and 0 packets: 800 * 240 = 192000 and 3 * 240 = 720.
    EXPECT_EQ(shown, (std::vector<std::string>{"192000", "720", "0"}));
}

} // namespace
} // namespace ferrolink
