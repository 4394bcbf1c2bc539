// Numbers to text.
#include "base/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace ferrolink {
namespace {

TEST(TextTest, IntegerToText)
{
    struct Case {
        const char* name;
        std::int64_t value;
        const char* text;
    };
    const Case cases[] = {
        {"zero", 0, "0"},
        {"plain digits", 192000, "192000"},
        {"negative", -7074000, "-7074000"},
        {"most negative 32-bit frequency", std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {"largest 64-bit", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {"smallest 64-bit", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(integerToText(c.value), c.text);
    }
}

TEST(TextTest, RealToTextPlainDecimalWithFifteenSignificantDigits)
{
    struct Case {
        const char* name;
        double value;
        const char* text;
    };
    // 123456789012345678 keeps 15 significant digits, 123456789012346, and the three places left
    // are written as zeros rather than an exponent. 999999999999999.9 has sixteen nines' worth of
    // value, and rounding it to 15 digits carries to 1 followed by 15 zeros. 0.1 + 0.2 is stored
    // just above 0.3, so at 15 digits, with trailing zeros dropped, it reads "0.3".
    const Case cases[] = {
        {"zero", 0.0, "0"},
        {"whole number has no point", 192000.0, "192000"},
        {"zeros before the point stay", 100.0, "100"},
        {"fraction below one", 0.5, "0.5"},
        {"trailing zeros removed", 10.250, "10.25"},
        {"negative", -2.5, "-2.5"},
        {"large whole number, no exponent", 1e20, "100000000000000000000"},
        {"small fraction, no exponent", 1e-7, "0.0000001"},
        {"rounded to 15 digits, zeros filled in", 123456789012345678.0, "123456789012346000"},
        {"rounding carries into a new digit", 999999999999999.9, "1000000000000000"},
        {"binary noise hidden by 15 digits", 0.1 + 0.2, "0.3"},
        {"one third", 1.0 / 3.0, "0.333333333333333"},
        {"two thirds rounds up", 2.0 / 3.0, "0.666666666666667"},
        {"mixed whole and fraction", 1234.5678, "1234.5678"},
        {"largest rate", 10000 * 240.0, "2400000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case compares the whole text, so a stray exponent, point or trailing zero fails it.
        EXPECT_EQ(realToText(c.value), c.text);
    }
}

TEST(TextTest, GroupedIntegersAndDurations)
{
    struct Grouped {
        std::uint64_t value;
        const char* text;
    };
    // Commas go every three digits from the right. The uint64_t maximum checks the widest value.
    const Grouped grouped[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {16388, "16,388"},
        {100000, "100,000"},
        {1234567, "1,234,567"},
        {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"},
    };
    for (const Grouped& c : grouped)
        EXPECT_EQ(groupedIntegerText(c.value), c.text) << c.value;

    struct Duration {
        double seconds;
        const char* text;
    };
    // Spans that round below 100.0 ms read in milliseconds with one decimal, and the rest read in
    // seconds with one decimal. 0.00026 s is 0.26 ms, shown as 0.3 ms. 0.09995 s would round to
    // 100.0 ms, so it reads 0.1 s. 16388 × 240 / 960000 ≈ 4.097 s, shown as 4.1 s.
    const Duration durations[] = {
        {0.0, "0.0 ms"},
        {0.00026, "0.3 ms"},
        {240.0 / 48000.0, "5.0 ms"}, // one datagram at 48 kHz
        {0.09994, "99.9 ms"},
        {0.09995, "0.1 s"}, // never "100.0 ms"
        {16388 * 240.0 / 960000.0, "4.1 s"},
        {600.0, "600.0 s"},
    };
    for (const Duration& c : durations)
        EXPECT_EQ(durationText(c.seconds), c.text) << c.seconds;
}

} // namespace
} // namespace ferrolink
