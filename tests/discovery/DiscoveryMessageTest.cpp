// The discovery request as clients send it, what else arrives on the port,
// and the answer, byte for byte.
#include "discovery/DiscoveryMessage.h"

#include "TestBytes.h"
#include "discovery/RequestBytes.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrolink {
namespace {

using test::hex;
using test::toHex;

using test::zeros;
// The request bytes are shared with the responder tests, so both test the same wire form.
const std::string& kRequest = test::kDiscoveryRequest;

// A request is exactly 56 bytes. Its first two bytes are a little-endian length that must equal
// the byte count (38 00 is 56, while 38 01 is 312). Then come the key 5A A5 and operation 0;
// anything after the operation byte is not checked.
TEST(DiscoveryMessageTest, OnlyAWholeRequestIsOne)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool request;
    };
    const Case cases[] = {
        {"request as clients send it", kRequest, true},
        {"bytes after the operation are not looked at", "38 00 5A A5 00 41" + zeros(50), true},
        {"empty", "", false},
        {"one byte", "38", false},
        {"55 bytes, length 55", "37 00 5A A5 00" + zeros(50), false},
        {"57 bytes, length 57", "39 00 5A A5 00" + zeros(52), false},
        {"56 bytes, length field 57", "39 00 5A A5 00" + zeros(51), false},
        {"56 bytes, length field 0", "00 00 5A A5 00" + zeros(51), false},
        {"56 bytes, length field 312", "38 01 5A A5 00" + zeros(51), false},
        {"key 5A A6", "38 00 5A A6 00" + zeros(51), false},
        {"key the wrong way round", "38 00 A5 5A 00" + zeros(51), false},
        {"an answer (operation 1)", "38 00 5A A5 01" + zeros(51), false},
        {"a set (operation 2)", "38 00 5A A5 02" + zeros(51), false},
        {"operation 3", "38 00 5A A5 03" + zeros(51), false},
        {"an 88-byte answer", "58 00 5A A5 01" + zeros(83), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(discovery::isRequest(hex(c.bytes)), c.request);
    }
}

// An answer is 88 bytes (58 00). It holds the header with operation 1, then a 16-byte name and a
// 16-byte serial. Next is a 16-byte field starting 01 00 with the IPv4 address least significant
// octet first. The port follows little-endian (50000 is 0xC350, giving 50 C3), then a zero custom
// byte and 32 zero bytes.
TEST(DiscoveryMessageTest, Answers)
{
    struct Case {
        const char* name;
        discovery::Identity identity;
        std::string bytes;
    };
    // The second row shows that name and serial are cut to 15 characters, so each field keeps a
    // terminating zero.
    const Case cases[] = {
        {"CloudSDR FL000001 at 10.77.0.1, port 50000",
         {"CloudSDR", "FL000001", 0x0A4D0001, 50000},
         "58 00 5A A5 01"
         " 43 6C 6F 75 64 53 44 52 00 00 00 00 00 00 00 00" // name
         " 46 4C 30 30 30 30 30 31 00 00 00 00 00 00 00 00" // serial
         " 01 00 4D 0A 00 00 00 00 00 00 00 00 00 00 00 00" // address, least significant octet first
         " 50 C3 00"                                        // port, custom field
             + zeros(32)},                                  // CloudSDR block: status 0, mode 0
        {"loopback, port 50; text longer than 15 characters is cut",
         {"ABCDEFGHIJKLMNOPQ", "0123456789abcdefg", 0x7F000001, 50},
         "58 00 5A A5 01"
         " 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 00"
         " 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 00"
         " 01 00 00 7F 00 00 00 00 00 00 00 00 00 00 00 00"
         " 32 00 00"
             + zeros(32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = discovery::answer(c.identity);
        EXPECT_EQ(toHex(answer), toHex(hex(c.bytes)));
        // The answer's length and operation byte keep it from being taken for a request when it
        // comes back on the discovery port.
        EXPECT_FALSE(discovery::isRequest(answer));
    }
}

} // namespace
} // namespace ferrolink
