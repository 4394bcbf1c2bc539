// Datagrams lost on the way in from the radio: gaps in its numbering, the
// kernel's drop count, both together, restarts, sources that do not number.
#include "stream/RadioLoss.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ferrolink {
namespace {

// One datagram (its first byte and the kernel's count that came with it)
// and how many the loss counter says were lost right before it; or a
// restart.
struct Step {
    // A datagram number is a byte, 0 to 255, so kRestart cannot collide with one.
    int sequence; // kRestart: restart() instead of a datagram
    // This is the kernel's running count as reported with this datagram, not a per-datagram delta;
    // it wraps at 2^32.
    std::uint32_t socketDrops;
    // This is the value datagram() must return for this step.
    std::uint64_t lost;
};
constexpr int kRestart = -1;

// Datagrams numbered first, first + 1, ... (modulo 256) in order, none lost,
// all with the kernel's count `drops`.
std::vector<Step> inOrder(int first, int count, std::uint32_t drops = 0)
{
    std::vector<Step> steps;
    // The % 256 makes numbering wrap from 255 to 0, as an 8-bit counter does.
    for (int i = 0; i < count; ++i)
        steps.push_back({(first + i) % 256, drops, 0});
    return steps;
}

// Taking a by value lets cases be chained, as in inOrder(...) + {...} + inOrder(...).
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RadioLossTest, GapsAndTheKernelsCountAreEachCountedOnce)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        RadioLoss::Totals totals;
    };
    // Kernel drops are counted as unread, and only the rest of a gap as gaps: a gap of 5 with 2
    // dropped gives {2, 3}. In the wrap case the count steps 0xFFFFFFFE → 1, which is 3 more.
    // After the restart, 205 to 209 are missing before 210, which gives 5. In "not believed", only
    // three in order precede the jump to 9, so it costs nothing; later 15 and 16 are missing,
    // which gives 2.
    const Case cases[] = {
        {"in order, nothing lost", inOrder(0, 300), {0, 0}},
        {"a gap of three", inOrder(10, 5) + std::vector<Step>{{18, 0, 3}, {19, 0, 0}}, {0, 3}},
        {"255 is followed by 0", inOrder(250, 12), {0, 0}},
        {"a gap across the wrap: 255, 0 and 1 missing",
         inOrder(250, 5) + std::vector<Step>{{2, 0, 3}, {3, 0, 0}},
         {0, 3}},
        {"the largest gap the numbers can show: 255", inOrder(0, 5) + std::vector<Step>{{4, 0, 255}}, {0, 255}},
        {"a gap of 256 on the wire shows as its remainder, nothing",
         inOrder(0, 5) + std::vector<Step>{{5, 0, 0}},
         {0, 0}},
        {"the kernel dropped what the gap shows: counted once, as unread",
         inOrder(0, 5) + std::vector<Step>{{9, 4, 4}, {10, 4, 0}},
         {4, 0}},
        {"the kernel dropped 16,388: more than the numbers can show",
         inOrder(0, 5) + std::vector<Step>{{(5 + 16'388) % 256, 16'388, 16'388}, {(6 + 16'388) % 256, 16'388, 0}},
         {16'388, 0}},
        {"the kernel dropped 2 of a gap of 5: 3 more were lost before the socket",
         inOrder(0, 5) + std::vector<Step>{{10, 2, 5}},
         {2, 3}},
        {"the kernel's count rises one datagram at a time",
         inOrder(0, 5) + std::vector<Step>{{6, 1, 1}, {8, 2, 1}, {10, 3, 1}, {11, 3, 0}},
         {3, 0}},
        {"the kernel's count wraps at 2^32",
         std::vector<Step>{{0, 0xFFFF'FFFEu, 0xFFFF'FFFEu}} + inOrder(1, 5, 0xFFFF'FFFEu)
             + std::vector<Step>{{9, 1, 3}},
         {std::uint64_t{0xFFFF'FFFE} + 3, 0}},
        {"a restart is a new start, not loss",
         inOrder(0, 6) + std::vector<Step>{{kRestart, 0, 0}, {200, 0, 0}} + inOrder(201, 4)
             + std::vector<Step>{{210, 0, 5}},
         {0, 5}},
        {"the kernel's count reaches across a restart",
         inOrder(0, 6) + std::vector<Step>{{kRestart, 0, 0}, {77, 10, 10}},
         {10, 0}},
        {"a gap before the numbering is believed is not counted",
         inOrder(0, 3) + std::vector<Step>{{9, 0, 0}} + inOrder(10, 5) + std::vector<Step>{{17, 0, 2}},
         {0, 2}},
        {"the kernel's count is believed at once", std::vector<Step>{{0, 0, 0}, {7, 6, 6}}, {6, 0}},
        {"a source that does not number its datagrams shows no gaps", std::vector<Step>(50, {0xD0, 0, 0}), {0, 0}},
        {"nor does one whose first byte is noise",
         [] {
             std::vector<Step> steps;
             // A fixed seed keeps this noise the same on every run.
             std::uint32_t state = 12345;
             for (int i = 0; i < 5000; ++i) {
                 state = state * 1103515245u + 12345u;
                 // Bits 16 to 23 of the state become the datagram's first byte.
                 steps.push_back({static_cast<int>(state >> 16 & 0xFF), 0, 0});
             }
             return steps;
         }(),
         {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh counter, so nothing carries between cases.
        RadioLoss loss;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // A restart step calls restart() and feeds no datagram.
            if (step.sequence == kRestart) {
                loss.restart();
                continue;
            }
            EXPECT_EQ(loss.datagram(static_cast<std::uint8_t>(step.sequence), step.socketDrops), step.lost)
                << "datagram " << i << " numbered " << step.sequence;
        }
        // Both totals are checked separately, so a loss counted under the wrong kind fails the
        // case.
        EXPECT_EQ(loss.totals().unread, c.totals.unread);
        EXPECT_EQ(loss.totals().gaps, c.totals.gaps);
    }
}

TEST(RadioLossTest, ANewSocketCountsFromZeroAndKeepsTheTotals)
{
    RadioLoss loss;
    // The first datagram's count of 40 is believed at once, and the next four add nothing.
    for (int i = 0; i < 5; ++i)
        loss.datagram(static_cast<std::uint8_t>(i), 40);
    EXPECT_EQ(loss.totals().unread, 40u);
    // A new socket's kernel count starts again from zero, while the totals are kept.
    loss.newSocket();
    EXPECT_EQ(loss.datagram(99, 3), 3u) << "the new socket's own 3, not 3 - 40";
    // The total is 40 from the old socket plus 3 from the new one.
    EXPECT_EQ(loss.totals().unread, 43u);
}

} // namespace
} // namespace ferrolink
