// Where the radio sits for several clients' channels, and which are silent:
// tables of channel sets, band edges to the hertz, and random sets checked
// against a model that intersects each channel's range of centres.
#include "answer/RadioPlan.h"

#include "radio/SampleRates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ferrolink {
namespace {

// Base frequency of 7.1 MHz; the cases place channels and radio centres as offsets from it so each
// edge can be read as a plain hertz difference.
constexpr std::int32_t F = 7'100'000;
// The int32 ends let cases put a channel's band edges beyond int32, so the plan's arithmetic must
// not overflow there.
constexpr std::int32_t kMaxHz = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinHz = std::numeric_limits<std::int32_t>::min();

// Rate codes by rate.
constexpr int k48 = 39;
// Each listed code agrees with a rate of 1,920,000 / (code + 1): 39 gives 48,000, 19 gives 96,000
// and 1 gives 960,000; the fit cases below give code 37 as 50,526 Hz and code 255 as 7,500 Hz on
// the same rule.
constexpr int k96 = 19;
constexpr int k192 = 9;
constexpr int k240 = 7;
constexpr int k384 = 4;
constexpr int k480 = 3;
constexpr int k960 = 1;
// The fit cases treat this code as 37, a radio rate of 50,526 Hz.
constexpr int kStartUp = RadioState::kInitialRateCode;

// Takes an int64 so a case can write sums such as F + 408'001 directly; the cast narrows it, and
// every value passed here lies within int32. The first field gets the same value as askedAt.
PlanChannel ch(std::int64_t frequencyHz, std::uint32_t rateHz, std::uint64_t askedAt)
{
    return {askedAt, static_cast<std::int32_t>(frequencyHz), rateHz, askedAt};
}

// One planning case: the channels and the radio as it stands (now), an optional fixed centre, and
// the radio setting, move flag and silence marks that planRadio must return.
struct Case {
    const char* name;
    std::vector<PlanChannel> channels;
    RadioState now;
    std::optional<std::int32_t> fixed;
    RadioState radio;
    bool moves;
    std::string silent; // per channel: 'x' silent, '.' served
};

// Reads isSilent for the first count channels into a string of 'x' and '.', so a whole case's
// silences compare as one value.
std::string silentOf(const RadioPlan& plan, std::size_t count)
{
    std::string marks;
    for (std::size_t i = 0; i < count; ++i)
        marks += plan.isSilent(i) ? 'x' : '.';
    return marks;
}

// Plans each case afresh from its channels, current radio and fixed centre, then compares every
// part of the result.
void check(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RadioPlan plan = planRadio(c.channels, c.now, c.fixed);
        EXPECT_EQ(plan.radio.frequencyHz, c.radio.frequencyHz);
        EXPECT_EQ(plan.radio.rateCode, c.radio.rateCode);
        EXPECT_EQ(plan.moves, c.moves);
        EXPECT_EQ(silentOf(plan, c.channels.size()), c.silent);
        // Slots past the last channel must stay unmarked, so a plan never flags a channel that
        // does not exist.
        for (std::size_t i = c.channels.size(); i < RadioPlan::kMaxChannels; ++i)
            EXPECT_FALSE(plan.silent[i]) << "no channel at " << i;
    }
}

// The tables of cases keep their hand layout: one case a line or two.
// clang-format off
TEST(RadioPlanTest, FitsIsTheWholeBandInsideTheFlatPart)
{
    // A single channel against a radio setting, with whether fits must accept it.
    struct FitCase {
        const char* name;
        PlanChannel channel;
        RadioState radio;
        bool fits;
    };
    // At code 1 (960 k) the flat part is 0.45 x 960,000 = 432,000 Hz each side; a 48 k channel's
    // half band is 24,000, so its centre may lie up to 408,000 Hz away. With 48,001 the half band
    // is 24,000.5, so an offset of 407,999 puts the edge at 431,999.5, inside, and 408,000 puts it
    // at 432,000.5, outside.
    const FitCase cases[] = {
        {"at the centre", ch(F, 48'000, 1), {F, k960}, true},
        {"upper edge at +0.45 Rr", ch(F + 408'000, 48'000, 1), {F, k960}, true},
        {"a hertz beyond", ch(F + 408'001, 48'000, 1), {F, k960}, false},
        {"lower edge at -0.45 Rr", ch(F - 408'000, 48'000, 1), {F, k960}, true},
        {"a hertz below", ch(F - 408'001, 48'000, 1), {F, k960}, false},
        {"odd rate: edge half a hertz inside", ch(F + 407'999, 48'001, 1), {F, k960}, true},
        {"odd rate: edge half a hertz beyond", ch(F + 408'000, 48'001, 1), {F, k960}, false},
        {"a band of exactly 0.9 Rr", ch(F, 864'000, 1), {F, k960}, true},
        {"a hertz wider", ch(F, 864'001, 1), {F, k960}, false},
        {"a client at the radio's own rate never fits", ch(F, 48'000, 1), {F, k48}, false},
        {"0.9 of 48 k fits", ch(F, 43'200, 1), {F, k48}, true},
        {"start-up code 37 (50,526 Hz): 45,473 fits", ch(F, 45'473, 1), {F, kStartUp}, true},
        {"start-up code 37: 45,474 does not", ch(F, 45'474, 1), {F, kStartUp}, false},
        {"any code: 255 is 7,500 Hz, 6,750 fits", ch(F, 6'750, 1), {F, 255}, true},
        {"code 255: 6,751 does not", ch(F, 6'751, 1), {F, 255}, false},
        {"no rate: a point", ch(F + 432'000, 0, 1), {F, k960}, true},
        {"int32 ends and the widest rate", {1, kMinHz, 0xFFFF'FFFF, 1}, {kMaxHz, k960}, false},
        {"int32 end, no rate", {1, kMaxHz, 0, 1}, {kMaxHz, k960}, true},
        {"the widest rate at the centre", {1, F, 0xFFFF'FFFF, 1}, {F, k960}, false},
    };
    // Each row is checked by itself, with its name in any failure.
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fits(c.channel, c.radio), c.fits);
    }
}

TEST(RadioPlanTest, NoneStaysAndOneAloneGetsTheRadioAtItsFrequency)
{
    // A lone channel gets its own frequency and the slowest listed radio rate at or above its
    // rate: 8,000 and 44,100 take 48 k, 50,000 takes 96 k, 250,000 takes 384 k, and anything above
    // 960 k is capped at 960 k. The retuned case moves the radio even though the channel fits at F
    // and 384 k.
    check({
        {"none: the radio stays", {}, {F, k96}, {}, {F, k96}, false, ""},
        {"none, at start-up", {}, {14'000'000, kStartUp}, {}, {14'000'000, kStartUp}, false, ""},
        {"48 k: a radio rate", {ch(F, 48'000, 1)}, {14'000'000, kStartUp}, {}, {F, k48}, true, "."},
        {"8 k", {ch(F, 8'000, 1)}, {14'000'000, kStartUp}, {}, {F, k48}, true, "."},
        {"44,100: odd, below 48 k", {ch(F, 44'100, 1)}, {F, k960}, {}, {F, k48}, true, "."},
        {"50 k: between 48 k and 96 k", {ch(F, 50'000, 1)}, {F, k48}, {}, {F, k96}, true, "."},
        {"250 k: between 240 k and 384 k", {ch(F, 250'000, 1)}, {F, k48}, {}, {F, k384}, true, "."},
        {"960 k", {ch(F, 960'000, 1)}, {F, k48}, {}, {F, k960}, true, "."},
        {"1,228,800: above 960 k", {ch(F, 1'228'800, 1)}, {F, k48}, {}, {F, k960}, true, "."},
        {"2,048,000", {ch(F, 2'048'000, 1)}, {F, k48}, {}, {F, k960}, true, "."},
        {"there already: no move", {ch(F, 48'000, 1)}, {F, k48}, {}, {F, k48}, false, "."},
        {"retuned: the radio follows, though the band fits where it is", {ch(F + 1'000, 48'000, 2)}, {F, k384}, {},
         {F + 1'000, k48}, true, "."},
        {"a new rate alone: the radio's rate follows", {ch(F, 96'000, 2)}, {F, k48}, {}, {F, k96}, true, "."},
        {"a negative frequency is passed on", {ch(-5'000, 48'000, 1)}, {F, k48}, {}, {-5'000, k48}, true, "."},
    });
}

TEST(RadioPlanTest, SeveralMoveTheRadioOnlyWhenOneDoesNotFit)
{
    // Third case: the edges are F - 44,000 (F - 20,000 less 24,000) and F + 175,000 (F + 150,000
    // plus 25,000), a span of 219,000. 0.9 x 240 k is only 216,000, so 384 k holds it, centred at
    // (-44,000 + 175,000) / 2 = F + 65,500.
    check({
        {"two fit at 960 k: no move",
         {ch(F - 100'000, 48'000, 1), ch(F + 200'000, 96'000, 2)}, {F, k960}, {}, {F, k960}, false, ".."},
        {"two fit at 48 k: no move",
         {ch(F - 5'000, 8'000, 1), ch(F + 5'000, 8'000, 2)}, {F, k48}, {}, {F, k48}, false, ".."},
        {"a third that does not fit: the slowest rate holding the span, the centre its middle",
         {ch(F - 20'000, 48'000, 1), ch(F + 30'000, 48'000, 2), ch(F + 150'000, 50'000, 3)}, {F, k192}, {},
         {F + 65'500, k384}, true, "..."},
        {"all retuned elsewhere: the radio follows down to 48 k",
         {ch(F + 3'000'000, 8'000, 1), ch(F + 3'010'000, 8'000, 2)}, {F, k960}, {}, {F + 3'005'000, k48}, true,
         ".."},
        {"up to 960 k",
         {ch(F, 48'000, 1), ch(F + 700'000, 96'000, 2)}, {F, k192}, {}, {F + 362'000, k960}, true, ".."},
        {"to 480 k",
         {ch(F, 48'000, 1), ch(F + 350'000, 48'000, 2)}, {F, k192}, {}, {F + 175'000, k480}, true, ".."},
    });
}

TEST(RadioPlanTest, WhenTheBandCannotHoldThemAllTheLatestComesFirst)
{
    // First case: the latest (F + 1 M) joins the next most recent (F + 300 k) over F + 276,000 ..
    // F + 1,024,000, a span of 748,000 within 864,000, centred at F + 650,000. Adding the oldest
    // widens the span to 1,048,000, so it stays silent. Second case: F + 2 M cannot join, while F
    // + 100 k gives a span of 148,000, which 192 k holds (172,800) and 96 k does not (86,400).
    check({
        {"the latest and the next most recent held; the oldest silent",
         {ch(F, 48'000, 1), ch(F + 300'000, 48'000, 2), ch(F + 1'000'000, 48'000, 3)}, {F, k960}, {},
         {F + 650'000, k960}, true, "x.."},
        {"one that cannot join is passed over, an older one still joins",
         {ch(F + 100'000, 48'000, 1), ch(F + 2'000'000, 48'000, 2), ch(F, 48'000, 3)}, {F + 5'000'000, k960}, {},
         {F + 50'000, k192}, true, ".x."},
        {"nothing joins the latest: the one-channel setting",
         {ch(F + 2'000'000, 48'000, 1), ch(F, 48'000, 2)}, {F + 5'000'000, k960}, {}, {F, k48}, true, "x."},
        {"the radio as it stands holds the chosen set: no move",
         {ch(F, 48'000, 1), ch(F + 2'000'000, 48'000, 2), ch(F + 200'000, 48'000, 3)}, {F + 90'000, k480}, {},
         {F + 90'000, k480}, false, ".x."},
        {"the latest alone holds where it stands: no move",
         {ch(F + 2'000'000, 48'000, 1), ch(F, 48'000, 2)}, {F, k960}, {}, {F, k960}, false, "x."},
        {"the latest wider than 0.9 x 960 k: alone at its frequency, an older one that fits is served",
         {ch(F + 100'000, 48'000, 1), ch(F + 2'000'000, 48'000, 2), ch(F, 2'048'000, 3)}, {F + 2'000'000, k48}, {},
         {F, k960}, true, ".x."},
        {"the latest wide, the radio there already: no move",
         {ch(F + 100'000, 48'000, 1), ch(F, 2'048'000, 2)}, {F, k960}, {}, {F, k960}, false, ".."},
        {"an older wide channel is silent; the latest fits where the radio is",
         {ch(F, 2'048'000, 1), ch(F + 100'000, 48'000, 2)}, {F, k960}, {}, {F, k960}, false, "x."},
        {"a rate beyond any client's is silent, without overflow",
         {ch(F, 0xFFFF'FFFF, 1), ch(F, 8'000, 2)}, {F, k960}, {}, {F, k960}, false, "x."},
        {"equal recency: the later in the list is the latest",
         {ch(F, 48'000, 5), ch(F + 2'000'000, 48'000, 5)}, {F + 5'000'000, k960}, {}, {F + 2'000'000, k48}, true,
         "x."},
        {"recency is the sequence number, not the order in the list",
         {ch(F + 2'000'000, 48'000, 9), ch(F, 48'000, 3)}, {F + 5'000'000, k960}, {}, {F + 2'000'000, k48}, true,
         ".x"},
    });
}

TEST(RadioPlanTest, AFixedCentreHoldsTheRadioWhateverRuns)
{
    // With a fixed centre the radio sits there at 960 k; channels are silent exactly when they do
    // not fit, and a lone channel does not get its own setting.
    check({
        {"no channel: the radio goes to the centre", {}, {14'000'000, kStartUp}, F, {F, k960}, true, ""},
        {"no channel, there already", {}, {F, k960}, F, {F, k960}, false, ""},
        {"one inside: no one-channel rule", {ch(F + 100'000, 48'000, 1)}, {F, k960}, F, {F, k960}, false, "."},
        {"one outside is silent, latest or not", {ch(F + 500'000, 48'000, 1)}, {F, k960}, F, {F, k960}, false,
         "x"},
        {"exactly 0.45 above fits, a hertz more does not",
         {ch(F + 408'000, 48'000, 1), ch(F + 408'001, 48'000, 2)}, {F, k960}, F, {F, k960}, false, ".x"},
        {"likewise below", {ch(F - 408'000, 48'000, 1), ch(F - 408'001, 48'000, 2)}, {F, k960}, F, {F, k960}, false,
         ".x"},
        {"an odd rate's edge on the half hertz",
         {ch(F + 407'999, 48'001, 1), ch(F + 408'000, 48'001, 2)}, {F, k960}, F, {F, k960}, false, ".x"},
        {"a radio moved elsewhere comes back; those that cannot all fit do not move it",
         {ch(F, 48'000, 1), ch(F + 1'000'000, 48'000, 2), ch(F - 300'000, 8'000, 3)}, {F + 1'000'000, k48}, F,
         {F, k960}, true, ".x."},
        {"a wide one is silent", {ch(F, 2'048'000, 1), ch(F, 48'000, 2)}, {F, k960}, F, {F, k960}, false, "x."},
    });
}

TEST(RadioPlanTest, SpanEdgesAndTheCentreAreExactToTheHertz)
{
    // First case: the span from F - 44,000 to F + 172,000 is 216,000, exactly 0.9 x 240 k. Below
    // zero: the edges -104,001 and -46,000 give a span of 58,001, too wide for 48 k (43,200), so
    // 96 k, and the midpoint -75,000.5 rounds down to -75,001.
    check({
        {"a span of exactly 0.9 x 240 k takes 240 k",
         {ch(F - 20'000, 48'000, 1), ch(F + 30'000, 48'000, 2), ch(F + 147'000, 50'000, 3)}, {F, k192}, {},
         {F + 64'000, k240}, true, "..."},
        {"a hertz more takes 384 k; the centre's half hertz rounds down",
         {ch(F - 20'000, 48'000, 1), ch(F + 30'000, 48'000, 2), ch(F + 147'001, 50'000, 3)}, {F, k192}, {},
         {F + 64'000, k384}, true, "..."},
        {"half a hertz short of 0.9 x 240 k: a centre on a quarter goes to the nearest hertz",
         {ch(F, 48'000, 1), ch(F + 187'999, 8'001, 2)}, {F, k48}, {}, {F + 84'000, k240}, true, ".."},
        {"exactly 0.9 x 240 k with edges on half hertz: no whole-hertz centre, so 384 k",
         {ch(F, 48'001, 1), ch(F + 187'999, 8'001, 2)}, {F, k48}, {}, {F + 83'999, k384}, true, ".."},
        {"below zero a half hertz still rounds down",
         {ch(-100'000, 8'002, 1), ch(-50'000, 8'000, 2)}, {0, k48}, {}, {-75'001, k96}, true, ".."},
        {"at the top of int32", {ch(kMaxHz, 48'000, 1), ch(kMaxHz - 100'000, 48'000, 2)}, {0, k960}, {},
         {kMaxHz - 50'000, k192}, true, ".."},
        {"at the bottom of int32", {ch(kMinHz, 48'000, 1), ch(kMinHz + 100'000, 48'000, 2)}, {0, k960}, {},
         {kMinHz + 50'000, k192}, true, ".."},
        {"the set's span at 960 k exactly is held",
         {ch(F, 48'000, 1), ch(F + 816'000, 48'000, 2)}, {F + 5'000'000, k48}, {}, {F + 408'000, k960}, true,
         ".."},
        {"a hertz more cannot be held: the latest alone",
         {ch(F, 48'000, 1), ch(F + 816'001, 48'000, 2)}, {F + 5'000'000, k48}, {}, {F + 816'001, k48}, true,
         "x."},
    });
}

// clang-format on

TEST(RadioPlanTest, SixteenChannelsArePlannedAndAnyBeyondAreSilent)
{
    // Sixteen 8 k channels 20 kHz apart, each asked later than the one before, fill every planned
    // slot.
    std::vector<PlanChannel> sixteen;
    for (std::uint64_t i = 0; i < RadioPlan::kMaxChannels; ++i)
        sixteen.push_back(ch(F + static_cast<std::int64_t>(i) * 20'000, 8'000, i + 1));
    // The span F - 4,000 .. F + 304,000 (308 kHz): 384 k, centre F + 150,000.
    std::vector<PlanChannel> eighteen = sixteen;
    // Index 16 lies in the middle of the span yet is silent, because only the first kMaxChannels
    // entries are planned.
    eighteen.push_back(ch(F + 150'000, 8'000, 100)); // would fit, but is never planned
    eighteen.push_back(ch(F + 5'000'000, 8'000, 101));
    std::vector<PlanChannel> crowded = sixteen;
    // Sequence 50 makes index 3 the latest; it is 2 MHz away, so nothing else can join it and the
    // radio takes its lone setting.
    crowded[3] = ch(F + 2'000'000, 8'000, 50); // the latest, far off
    check({
        {"sixteen", sixteen, {F, k48}, {}, {F + 150'000, k384}, true, "................"},
        {"eighteen: the two beyond are silent and do not count",
         eighteen,
         {F, k48},
         {},
         {F + 150'000, k384},
         true,
         "................xx"},
        {"sixteen, the latest far off: it alone, the rest silent",
         crowded,
         {F, k48},
         {},
         {F + 2'000'000, k48},
         true,
         "xxx.xxxxxxxxxxxx"},
        {"eighteen with a fixed centre",
         eighteen,
         {F, k960},
         F + 150'000,
         {F + 150'000, k960},
         true,
         "................xx"},
    });
}

// The model: a channel fits the integer centres within m of its frequency,
// where 20m + 10R <= 9Rr; a set is held at a rate when the ranges of its
// members meet.
struct Range {
    // A closed range of integer centres; low above high means no centre.
    std::int64_t low;
    std::int64_t high;
    bool empty() const { return low > high; }
};

// The band fits when |c - f| + R/2 <= 0.45 Rr, and multiplying by 20 keeps this in integers: 20|c
// - f| + 10R <= 9Rr. For Rr = 960,000 and R = 48,000, room is 8,160,000 and m is 408,000, the edge
// the fit cases use. int64 keeps 9 x Rr and 10 x R from overflowing even for a rate of 0xFFFFFFFF.
Range centresFitting(const PlanChannel& channel, std::uint32_t radioHz)
{
    const std::int64_t room = 9 * std::int64_t{radioHz} - 10 * std::int64_t{channel.rateHz};
    if (room < 0)
        return {1, 0};
    // Integer division floors room / 20, so a half-hertz allowance is dropped and the range holds
    // whole hertz only.
    const std::int64_t m = room / 20;
    return {channel.frequencyHz - m, channel.frequencyHz + m};
}

// Looks up the radio's rate from its code and asks whether the radio's centre lies in the
// channel's range.
bool modelFits(const PlanChannel& channel, RadioState radio)
{
    const Range range = centresFitting(channel, SampleRates::rateOf(radio.rateCode));
    return range.low <= radio.frequencyHz && radio.frequencyHz <= range.high;
}

// Intersects the ranges of all members, starting from the whole of int64, so an empty set is
// always held. The set is held at radioHz if some integer centre fits every member.
bool heldAt(const std::vector<const PlanChannel*>& set, std::uint32_t radioHz)
{
    Range meet{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    for (const PlanChannel* channel : set) {
        const Range range = centresFitting(*channel, radioHz);
        meet = {std::max(meet.low, range.low), std::min(meet.high, range.high)};
    }
    return !meet.empty();
}

// i asked later than j.
bool later(const std::vector<PlanChannel>& channels, std::size_t i, std::size_t j)
{
    // Ties in askedAt go to the later index, as the equal-recency case expects of planRadio.
    return channels[i].askedAt != channels[j].askedAt ? channels[i].askedAt > channels[j].askedAt : i > j;
}

TEST(RadioPlanTest, RandomSetsAgreeWithTheModel)
{
    // A fixed seed makes every run draw the same rounds, so a failure names a round that can be
    // replayed.
    std::mt19937 random(48'248);
    auto pick = [&random](std::uint32_t below) { return static_cast<std::uint32_t>(random() % below); };
    const std::uint32_t rates[] = {8'000,   8'001,   44'100,  48'000,  48'001,  50'000,  96'000,  100'000,
                                   192'000, 250'000, 384'000, 500'000, 864'000, 864'001, 960'000, 2'048'000};
    const std::int32_t odd[] = {kMinHz, kMaxHz, 0, -1, kMaxHz - 1'000};
    const int codes[] = {k48, k96, k192, k240, k384, k480, k960, kStartUp};

    int moved = 0;
    int silenced = 0;
    int held = 0;
    for (int round = 0; round < 20'000; ++round) {
        // Zero to six channels; askedAt is drawn from ten values below, so equal recency is common
        // and the index tie-break is exercised.
        const std::size_t count = pick(7);
        std::vector<PlanChannel> channels;
        for (std::size_t i = 0; i < count; ++i) {
            // One frequency in sixteen comes from the int32 edges and nearby values; the others
            // lie within 700 kHz of F, close enough that sets often fit together.
            const std::int32_t frequency =
                pick(16) == 0 ? odd[pick(5)] : F - 700'000 + static_cast<std::int32_t>(pick(1'400'001));
            // Half the rates come from the table of awkward values (odd, exact 0.9 x 960 k and one
            // hertz past it, over 960 k); the rest are uniform between 8,000 and 2,048,000.
            const std::uint32_t rate = pick(2) == 0 ? rates[pick(16)] : 8'000 + pick(2'040'001);
            channels.push_back({i + 1, frequency, rate, pick(10)});
        }
        // A third of the rounds start the radio at a channel's frequency, making no-move outcomes
        // more likely.
        RadioState now{F - 500'000 + static_cast<std::int32_t>(pick(1'000'001)), codes[pick(8)]};
        if (count > 0 && pick(3) == 0)
            now = {channels[pick(static_cast<std::uint32_t>(count))].frequencyHz, codes[pick(8)]};
        std::optional<std::int32_t> fixed;
        if (pick(6) == 0)
            fixed = F - 200'000 + static_cast<std::int32_t>(pick(400'001));

        const RadioPlan plan = planRadio(channels, now, fixed);
        SCOPED_TRACE(round);
        // moves must be true exactly when the planned radio differs from the radio as it stood.
        ASSERT_EQ(plan.moves, plan.radio != now);
        moved += plan.moves;
        for (std::size_t i = count; i < RadioPlan::kMaxChannels; ++i)
            ASSERT_FALSE(plan.silent[i]);

        // A fixed centre decides everything: the radio at that centre and 960 k, each channel
        // silent exactly when the model says it does not fit.
        if (fixed) {
            ASSERT_EQ(plan.radio, (RadioState{*fixed, k960}));
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(plan.silent[i], !modelFits(channels[i], plan.radio)) << i;
            continue;
        }
        if (count == 0) {
            ASSERT_FALSE(plan.moves);
            continue;
        }
        // Finds the latest channel with the same ordering as later, so ties go to the higher
        // index.
        std::size_t latest = 0;
        for (std::size_t i = 1; i < count; ++i)
            latest = later(channels, i, latest) ? i : latest;
        // The lone setting: the latest channel's frequency with the rate code SampleRates::serve
        // picks for its rate.
        const RadioState alone{channels[latest].frequencyHz, SampleRates::serve(channels[latest].rateHz).code};
        if (count == 1) {
            ASSERT_EQ(plan.radio, alone);
            ASSERT_FALSE(plan.silent[0]);
            continue;
        }

        // The latest is served; the others exactly when they fit.
        ASSERT_FALSE(plan.silent[latest]);
        std::vector<const PlanChannel*> served;
        bool allFitNow = true;
        bool servedFitsNow = true;
        for (std::size_t i = 0; i < count; ++i) {
            allFitNow = allFitNow && modelFits(channels[i], now);
            if (i != latest) {
                ASSERT_EQ(plan.silent[i], !modelFits(channels[i], plan.radio)) << i;
            }
            if (!plan.silent[i]) {
                served.push_back(&channels[i]);
                servedFitsNow = servedFitsNow && modelFits(channels[i], now);
            }
        }
        silenced += static_cast<int>(count - served.size());
        // If every channel already fitted, the radio must stay; and a move needs at least one
        // served channel that did not fit before.
        if (allFitNow) {
            ASSERT_FALSE(plan.moves);
        }
        if (plan.moves) {
            ASSERT_FALSE(servedFitsNow) << "moved though all it serves fit as things stood";
        }

        // A move to a set's setting takes the slowest rate that holds what it serves.
        if (plan.moves && plan.radio != alone) {
            ++held;
            bool slowest = false;
            for (const SampleRate& rate : SampleRates::kRates) {
                if (heldAt(served, rate.hz)) {
                    ASSERT_EQ(plan.radio.rateCode, rate.code);
                    slowest = true;
                    break;
                }
            }
            ASSERT_TRUE(slowest);
        }

        // A silent channel could not join those more recent than it that are served.
        for (std::size_t i = 0; i < count; ++i) {
            if (!plan.silent[i])
                continue;
            std::vector<const PlanChannel*> set{&channels[i]};
            for (std::size_t j = 0; j < count; ++j) {
                if (!plan.silent[j] && later(channels, j, i))
                    set.push_back(&channels[j]);
            }
            ASSERT_FALSE(heldAt(set, 960'000)) << i;
        }

        // The most recent channel that could join the latest alone is served.
        std::optional<std::size_t> partner;
        for (std::size_t i = 0; i < count; ++i) {
            if (i != latest && heldAt({&channels[latest], &channels[i]}, 960'000)
                && (!partner || later(channels, i, *partner)))
                partner = i;
        }
        if (partner) {
            ASSERT_FALSE(plan.silent[*partner]);
        }
    }
    // The cases reached what they are meant to check.
    EXPECT_GT(moved, 5'000);
    EXPECT_GT(silenced, 5'000);
    EXPECT_GT(held, 1'000);
    // Prints the counts to show how much each kind of outcome was exercised.
    std::printf("random sets: %d moves, %d silent channels, %d moves to a set's setting\n", moved, silenced, held);
}

} // namespace
} // namespace ferrolink
