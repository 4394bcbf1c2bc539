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
        EXPECT_EQ(realToText(c.value), c.text);
    }
}

} // namespace
} // namespace ferrolink
