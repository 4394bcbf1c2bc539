// The HiQSDR tuning word and its four bytes.
#include "radio/TuningWord.h"

#include "radio/RadioClock.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace ferrolink {
namespace {

using test::hex;
using test::toHex;

// Ends of the signed range, used both as worked cases and as the clip bounds for neighbours.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// The same word evaluated another way, in double precision:
// (f / 122.88e6) * 2^32 + 0.5 rounded to nearest-even.
std::uint32_t tuningWordFromDouble(std::int32_t frequencyHz)
{
    // 122,880,000 is 1875 × 65536, so the word is f × 65536 / 1875. The fraction is a multiple of
    // 1/1875, so adding 0.5 and rounding gives the ceiling, while an exact quotient stays as it
    // is: 1875 Hz gives 65536.5, which rounds to even, 65536.
    const double quotient = static_cast<double>(frequencyHz) / static_cast<double>(kRadioClockHz);
    const double word = quotient * 4294967296.0 + 0.5;
    // Going through int64 lets a negative result wrap modulo 2^32: -1 Hz gives -34.95 + 0.5, which
    // rounds to -34 and becomes 0xFFFFFFDE.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::nearbyint(word)));
}

TEST(TuningWordTest, WorkedValues)
{
    struct Case {
        const char* name;
        std::int32_t hertz;
        std::uint32_t word;
        const char* bytes;
    };
    // For 100 Hz the quotient is 3495.25, whose ceiling is 3496 = 0x0DA8, sent low byte first as
    // A8 0D. For 130 MHz, 130,000,000 - 122,880,000 = 7,120,000, so it wraps to the 7.12 MHz word.
    const Case cases[] = {
        {"0 Hz", 0, 0x00000000, "00 00 00 00"},
        {"100 Hz rounds up, not to nearest", 100, 3496, "A8 0D 00 00"},
        {"1 Hz rounds up", 1, 35, "23 00 00 00"},
        {"1875 Hz is exact", 1875, 0x00010000, "00 00 01 00"},
        {"1876 Hz", 1876, 0x00010023, "23 00 01 00"},
        {"480 kHz fills byte 3 only", 480'000, 0x01000000, "00 00 00 01"},
        {"7.2 MHz", 7'200'000, 0x0F000000, "00 00 00 0F"},
        {"60 MHz", 60'000'000, 0x7D000000, "00 00 00 7D"},
        {"7.1 MHz", 7'100'000, 0x0ECAAAAB, "AB AA CA 0E"},
        {"14 MHz default", 14'000'000, 0x1D2AAAAB, "AB AA 2A 1D"},
        {"half the reference", 61'440'000, 0x80000000, "00 00 00 80"},
        {"the reference wraps to 0", 122'880'000, 0x00000000, "00 00 00 00"},
        {"130 MHz equals 7.12 MHz", 130'000'000, 0x0ED55556, "56 55 D5 0E"},
        {"7.12 MHz", 7'120'000, 0x0ED55556, "56 55 D5 0E"},
        {"largest positive", kMax, 0x79EC9C9B, "9B 9C EC 79"},
        {"-1 Hz: ceiling of -34.95 is -34", -1, 0xFFFFFFDE, "DE FF FF FF"},
        {"-100 Hz", -100, 0xFFFFF259, "59 F2 FF FF"},
        {"-1875 Hz is exact", -1875, 0xFFFF0000, "00 00 FF FF"},
        {"-7.1 MHz", -7'100'000, 0xF1355556, "56 55 35 F1"},
        {"-61.44 MHz", -61'440'000, 0x80000000, "00 00 00 80"},
        {"-122.88 MHz wraps to 0", -122'880'000, 0x00000000, "00 00 00 00"},
        {"2^31 Hz arrives as the smallest", kMin, 0x86136343, "43 63 13 86"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t word = tuningWord(c.hertz);
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(tuningWordFromDouble(c.hertz), c.word);
        const auto bytes = tuningWordBytes(word);
        EXPECT_EQ(toHex(bytes), toHex(hex(c.bytes)));
    }
}

std::uint32_t wordFromBytes(const std::array<std::uint8_t, 4>& b)
{
    // Rebuilds the word with b[0] as the lowest byte, the order tuningWordBytes writes.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

TEST(TuningWordTest, BytesRoundTrip)
{
    struct Case {
        const char* name;
        std::uint32_t word;
    };
    const Case cases[] = {
        {"zero", 0},
        {"one", 1},
        {"one per byte", 0x01010101},
        {"distinct bytes", 0x0ECAAAAB},
        {"top bit only", 0x80000000},
        {"all ones", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wordFromBytes(tuningWordBytes(c.word)), c.word);
    }
    // A fixed seed keeps the 10,000 random words the same on every run.
    std::mt19937 random(1875);
    for (int i = 0; i < 10000; ++i) {
        const auto word = static_cast<std::uint32_t>(random());
        ASSERT_EQ(wordFromBytes(tuningWordBytes(word)), word) << "word " << word;
    }
}

// The exact integer ceiling and the double evaluation must agree for every
// signed 32-bit frequency. This checks a spread of a few million: each
// 1875-multiple step (where the quotient is exact) and its neighbours,
// random values, and the ends and wrap points of the range. Each word is
// also checked against the ceiling property itself: word * 1875 lies in
// [f * 65536, f * 65536 + 1875) modulo 2^32.
TEST(TuningWordTest, IntegerCeilingMatchesDoubleEvaluation)
{
    std::vector<std::int32_t> inputs;
    inputs.reserve(3'500'000);
    // Neighbours that fall outside the int32 range, such as those below kMin, are dropped rather
    // than wrapped.
    auto addAround = [&](std::int64_t centre, std::int64_t radius) {
        for (std::int64_t f = centre - radius; f <= centre + radius; ++f)
            if (f >= kMin && f <= kMax)
                inputs.push_back(static_cast<std::int32_t>(f));
    };
    // Multiples of 1875, every 3rd one across the whole range, with neighbours.
    for (std::int64_t f = std::int64_t{kMin} / 1875 * 1875; f <= kMax; f += 3 * 1875)
        addAround(f, 1);
    // One million random inputs from a fixed seed, plus 4,001 around each of the seven centres
    // below.
    std::mt19937 random(122'880'000);
    for (int i = 0; i < 1'000'000; ++i)
        inputs.push_back(static_cast<std::int32_t>(random()));
    for (const std::int64_t centre : {std::int64_t{kMin}, std::int64_t{kMax}, std::int64_t{0}, std::int64_t{61'440'000},
                                      std::int64_t{-61'440'000}, std::int64_t{122'880'000}, std::int64_t{-122'880'000}})
        addAround(centre, 2000);

    std::size_t mismatches = 0;
    std::int32_t firstMismatch = 0;
    for (const std::int32_t f : inputs) {
        const std::uint32_t word = tuningWord(f);
        // By the ceiling property, word × 1875 − f × 65536 lies in [0, 1875) modulo 2^32; for f =
        // 1 it is 35 × 1875 − 65536 = 89.
        const auto remainder = static_cast<std::uint32_t>(word * 1875u - static_cast<std::uint32_t>(f) * 65536u);
        if (word != tuningWordFromDouble(f) || remainder >= 1875u) {
            // Counts every failure but keeps only the first frequency, for the message.
            if (mismatches++ == 0)
                firstMismatch = f;
        }
    }
    // Guards the loops above: with too few inputs, zero mismatches would prove little.
    EXPECT_GT(inputs.size(), 2'500'000u);
    EXPECT_EQ(mismatches, 0u) << "first at " << firstMismatch << " Hz";
}

} // namespace
} // namespace ferrolink
