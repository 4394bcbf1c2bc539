// Dotted IPv4 text to a number, and which addresses one host can have.
#include "base/Ipv4.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrolink {
namespace {

TEST(Ipv4Test, DottedTextTakesFourPlainDecimalParts)
{
    EXPECT_EQ(ipv4::parse("10.77.0.1"), 0x0A4D0001u);
    EXPECT_EQ(ipv4::parse("0.0.0.0"), 0u);
    EXPECT_EQ(ipv4::parse("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(ipv4::parse(ipv4::kAnyAddress), 0u);
    // Each text breaks one rule: the wrong number of parts, an empty part, a part above 255, a
    // leading zero, a hex or signed part, a blank at either end, or a name instead of digits.
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "1.2.3.4.", ".1.2.3", "1..2.3", "256.1.1.1", "01.2.3.4", "1.2.3.0x1", "1.2.3.+4",
          "1.2.3.-4", "1.2.3.4 ", " 1.2.3.4", "1.2.3.1000", "::1", "localhost"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ipv4::parse(bad), std::nullopt);
    }
}

TEST(Ipv4Test, OneHostsAddresses)
{
    struct Case {
        const char* address;
        bool host;
    };
    const Case cases[] = {
        {"0.0.0.0", false},      {"0.255.255.255", false},   {"1.0.0.0", true},          {"127.0.0.1", true},
        {"192.168.2.196", true}, {"223.255.255.255", true},  {"224.0.0.0", false},       {"239.255.255.255", false},
        {"240.0.0.0", false},    {"255.255.255.254", false}, {"255.255.255.255", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(ipv4::isHostAddress(ipv4::parse(c.address).value()), c.host);
    }
}

} // namespace
} // namespace ferrolink
