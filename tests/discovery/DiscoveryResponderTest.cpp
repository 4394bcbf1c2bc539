// What the discovery port answers: a whole request from one host, once the
// control port listens, with the address it came in for; nothing else.
#include "discovery/DiscoveryResponder.h"

#include "TestBytes.h"
#include "discovery/RequestBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace ferrolink {
namespace {

using test::hex;
using test::toHex;
using Clock = AnswerLimiter::Clock;

using test::zeros;
const std::string& kRequest = test::kDiscoveryRequest;
const std::string kOpOne = "38 00 5A A5 01" + zeros(51);
constexpr std::uint32_t kAsker = 0x0A4D0002; // 10.77.0.2
constexpr std::uint32_t kLocal = 0x0A4D0001; // 10.77.0.1

// The answer for address and port, as DiscoveryMessageTest spells it out,
// with the serial's last two digits (FL000001: "30 31").
std::string answer(const std::string& address, const std::string& port, const std::string& serialEnd = "30 31")
{
    return "58 00 5A A5 01 43 6C 6F 75 64 53 44 52 00 00 00 00 00 00 00 00"
           " 46 4C 30 30 30 30 "
           + serialEnd + " 00 00 00 00 00 00 00 00 " + address + zeros(12) + " " + port + " 00" + zeros(32);
}

// Collects what a responder fires as "destination: answer".
std::vector<std::string>& collect(DiscoveryResponder& responder, std::vector<std::string>& out)
{
    responder.answerReady.connect([&out](std::uint32_t to, ByteView bytes) {
        char address[16];
        std::snprintf(address, sizeof address, "%08X", to);
        out.push_back(std::string(address) + ": " + toHex(bytes));
    });
    return out;
}

TEST(DiscoveryResponderTest, WhatIsAnswered)
{
    struct Request {
        std::string bytes;
        std::uint32_t source;
        std::uint32_t local;
    };
    struct Case {
        const char* name;
        std::uint16_t controlPort; // 0: the control port does not listen
        std::vector<Request> requests;
        std::vector<std::string> out; // "destination: answer"
    };
    const std::string veth = "0A4D0002: " + answer("01 00 4D 0A", "50 C3");
    const Case cases[] = {
        {"a request, answered to the asker with the address it came in for",
         50000,
         {{kRequest, kAsker, kLocal}},
         {veth}},
        {"on lo, with another control port",
         50123,
         {{kRequest, 0x7F000001, 0x7F000001}},
         {"7F000001: " + answer("01 00 00 7F", "CB C3")}},
        {"before the control port listens", 0, {{kRequest, kAsker, kLocal}}, {}},
        {"no local address known", 50000, {{kRequest, kAsker, 0}}, {}},
        {"an answer of another receiver", 50000, {{kOpOne, kAsker, kLocal}}, {}},
        {"wrong size", 50000, {{kRequest + " 00", kAsker, kLocal}}, {}},
        {"from 0.0.0.0", 50000, {{kRequest, 0, kLocal}}, {}},
        {"from 0.1.2.3", 50000, {{kRequest, 0x00010203, kLocal}}, {}},
        {"from a multicast address", 50000, {{kRequest, 0xE0000001, kLocal}}, {}},
        {"from the broadcast address", 50000, {{kRequest, 0xFFFFFFFF, kLocal}}, {}},
        {"a burst of six: four answered",
         50000,
         std::vector<Request>(6, {kRequest, kAsker, kLocal}),
         {veth, veth, veth, veth}},
        {"malformed ones use up nothing",
         50000,
         {{kOpOne, kAsker, kLocal},
          {kOpOne, kAsker, kLocal},
          {kOpOne, kAsker, kLocal},
          {kOpOne, kAsker, kLocal},
          {kRequest, kAsker, kLocal}},
         {veth}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiscoveryResponder responder;
        std::vector<std::string> out;
        collect(responder, out);
        if (c.controlPort != 0)
            responder.setControlPort(c.controlPort);
        const Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
        for (const Request& r : c.requests)
            responder.respond(hex(r.bytes), r.source, r.local, now);
        EXPECT_EQ(out, c.out);
    }
}

// Several control ports, each a receiver: one answer per port, in port
// order, each with that port and its own serial. The limiter counts
// requests: a request it lets through gets every answer, one it holds back
// none, so a burst of six from one host gets four requests' worth.
TEST(DiscoveryResponderTest, OneAnswerPerControlPortEachWithItsSerial)
{
    DiscoveryResponder responder;
    std::vector<std::string> out;
    collect(responder, out);
    responder.setControlPorts({50000, 50001, 50015});
    const std::vector<std::string> all = {
        "0A4D0002: " + answer("01 00 4D 0A", "50 C3", "30 31"),
        "0A4D0002: " + answer("01 00 4D 0A", "51 C3", "30 32"),
        "0A4D0002: " + answer("01 00 4D 0A", "5F C3", "30 33"),
    };
    const Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 6; ++i)
        responder.respond(hex(kRequest), kAsker, kLocal, now);
    std::vector<std::string> expected;
    for (int i = 0; i < AnswerLimiter::kBurst; ++i)
        expected.insert(expected.end(), all.begin(), all.end());
    EXPECT_EQ(out, expected);

    // Once an interval has passed, one more request's worth, whole.
    out.clear();
    responder.respond(hex(kRequest), kAsker, kLocal, now + AnswerLimiter::kSourceInterval);
    EXPECT_EQ(out, all);

    // Ports set anew (a server opened again) are the ones answered.
    out.clear();
    responder.setControlPorts({50123});
    responder.respond(hex(kRequest), 0x7F000001, 0x7F000001, now);
    EXPECT_EQ(out, (std::vector<std::string>{"7F000001: " + answer("01 00 00 7F", "CB C3")}));
}

} // namespace
} // namespace ferrolink
