// Numbers to text, one-byte strings and template filling.
#include "net/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

namespace ferrolink {
namespace {

// The smallest 64-bit value has no positive counterpart in int64, so its case shows that the minus
// sign and every digit come out right even where the magnitude cannot be held as a positive int64.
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
    // Worked rounding: 123456789012345678.0 keeps the 15 significant digits 123456789012346 and
    // zeros fill the places up to its magnitude; 999999999999999.9 rounds up to a 16-digit whole
    // number; 0.1 + 0.2 is not exactly 0.3 as a double, but the error lies past the 15th digit, so
    // "0.3" is printed.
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

// oneByte keeps the low eight bits of the two's-complement value, so a negative number and its
// value plus 256 give the same byte: -92 and 164 both become 0xA4, and -1 gives 0xFF.
TEST(TextTest, OneByteKeepsTheLowEightBits)
{
    struct Case {
        const char* name;
        std::int64_t n;
        unsigned char byte;
    };
    const Case cases[] = {
        {"13", 13, 0x0D},
        {"164", 164, 0xA4},
        {"zero", 0, 0x00},
        {"255", 255, 0xFF},
        {"256 + 5 wraps", 256 + 5, 0x05},
        {"minus one", -1, 0xFF},
        {"minus 256", -256, 0x00},
        {"minus 92", -92, 0xA4},
        {"smallest 64-bit", std::numeric_limits<std::int64_t>::min(), 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = oneByte(c.n);
        ASSERT_EQ(text.size(), 1u);
        EXPECT_EQ(static_cast<unsigned char>(text[0]), c.byte);
    }
}

TEST(TextTest, FillTemplate)
{
    struct Case {
        const char* name;
        std::string_view templ;
        std::initializer_list<std::string_view> params;
        std::string_view result;
    };
    // %N is replaced by parameter N, counting from 1, and %% gives one percent sign. A two-digit
    // number is read whole, so "%12" takes the twelfth parameter when there are twelve but stays
    // as written when there are two. Any %N that names no parameter is left untouched. Inserted
    // text is not scanned again, so {"%2", "B"} gives "%2B" rather than "BB".
    const Case cases[] = {
        {"identity message", "%1 %2 HIQSDR    ", {"\x0D", "\x02"}, "\x0D \x02 HIQSDR    "},
        {"packet header", "%1%2", {"\xA4", "\x85"}, "\xA4\x85"},
        {"parameters in any order", "%2-%1", {"A", "B"}, "B-A"},
        {"every occurrence replaced", "%1%1%1", {"x"}, "xxx"},
        {"double percent gives one", "100%%", {"x"}, "100%"},
        {"double percent before a digit", "%%1", {"x"}, "%1"},
        {"digit after the number: stays", "%12", {"A", "B"}, "%12"},
        {"two-digit parameter number", "%12",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "L"}, "L"},
        {"inserted text not scanned again", "%1%2", {"%2", "B"}, "%2B"},
        {"inserted percent signs stay", "[%1]", {"%%"}, "[%%]"},
        {"number beyond the parameters", "%3", {"A", "B"}, "%3"},
        {"percent zero", "%0", {"A"}, "%0"},
        {"percent at the end", "end %", {"A"}, "end %"},
        {"percent before a letter", "%a", {"A"}, "%a"},
        {"no parameters", "%1", {}, "%1"},
        {"empty template", "", {"A"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fillTemplate(c.templ, c.params), c.result);
    }
}

} // namespace
} // namespace ferrolink
