// Numbers to bytes and back, least significant byte first, at each width
// the wire formats use; 24-bit samples with their sign.
#include "base/LittleEndian.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

namespace ferrolink {
namespace {

using test::hex;
using test::toHex;

TEST(LittleEndianTest, EachWidthBothWays)
{
    struct Case {
        const char* name;
        std::uint64_t value;
        std::size_t width;
        const char* bytes;
    };
    const Case cases[] = {
        {"one byte", 0xA5, 1, "A5"},
        {"control item 0x00B8", 0x00B8, 2, "B8 00"},
        {"port 50000", 50000, 2, "50 C3"},
        {"24-bit full scale", 0x7FFFFF, 3, "FF FF 7F"},
        {"tuning word", 0x12345678, 4, "78 56 34 12"},
        {"frequency of five bytes", 0x01'2345'6789, 5, "89 67 45 23 01"},
        {"eight bytes", 0x0102030405060708, 8, "08 07 06 05 04 03 02 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(c.width, 0xEE);
        le::put(out.data(), c.value, c.width);
        EXPECT_EQ(toHex(out), c.bytes);
        EXPECT_EQ(le::get(hex(c.bytes).data(), c.width), c.value);
    }
    // A value wider than the field: only its low bytes are written, and
    // nothing past the field.
    Bytes out(4, 0xEE);
    le::put(out.data(), 0xAABBCCDD, 2);
    EXPECT_EQ(toHex(out), "DD CC EE EE");
    EXPECT_EQ(toHex(le::bytes<4>(0x0A4D0001)), "01 00 4D 0A");
    EXPECT_EQ(le::get16(hex("34 12 FF").data()), 0x1234);
    EXPECT_EQ(le::get32(hex("01 00 4D 0A FF").data()), 0x0A4D0001u);
}

TEST(LittleEndianTest, TwentyFourBitSamplesKeepTheirSign)
{
    struct Case {
        const char* bytes;
        std::int32_t value;
    };
    const Case cases[] = {
        {"00 00 00", 0},  {"01 00 00", 1},          {"FF FF 7F", 8'388'607}, {"00 00 80", -8'388'608},
        {"FF FF FF", -1}, {"00 01 80", -8'388'352}, {"56 34 12", 0x123456},  {"AA AA AA", -5'592'406},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(le::getSigned24(hex(c.bytes).data()), c.value);
    }
}

} // namespace
} // namespace ferrolink
