// The SDR-IP header word: length and type to two bytes and back.
#include "base/SdrIpHeader.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

namespace ferrolink {
namespace {

using test::toHex;

TEST(SdrIpHeaderTest, RoundTrip)
{
    struct Case {
        const char* name;
        sdrip::Header header;
        const char* bytes;
    };
    const Case cases[] = {
        {"request", {1, 4}, "04 20"},
        {"range request", {2, 5}, "05 40"},
        {"NAK", {0, 2}, "02 00"},
        {"24-bit large data packet", {4, 1444}, "A4 85"},
        {"24-bit small data packet", {4, 388}, "84 81"},
        {"16-bit large data packet", {4, 1028}, "04 84"},
        {"16-bit small data packet", {4, 516}, "04 82"},
        {"largest length field", {0, 8191}, "FF 1F"},
        {"8194 is written as 0", {4, 8194}, "00 80"},
        {"largest type", {7, 3}, "03 E0"},
        {"length 1 is a header word too", {1, 1}, "01 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = sdrip::encodeHeader(c.header);
        EXPECT_EQ(toHex(bytes), c.bytes);
        EXPECT_EQ(sdrip::decodeHeader(bytes[0], bytes[1]), c.header);
    }
    // Every one of the 65,536 words decodes to a header that encodes back to it.
    for (unsigned word = 0; word <= 0xFFFF; ++word) {
        const auto first = static_cast<std::uint8_t>(word & 0xFF);
        const auto second = static_cast<std::uint8_t>(word >> 8);
        const auto again = sdrip::encodeHeader(sdrip::decodeHeader(first, second));
        ASSERT_EQ(again[0] | again[1] << 8, static_cast<int>(word));
    }
}

} // namespace
} // namespace ferrolink
