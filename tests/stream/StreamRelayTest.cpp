// Radio datagrams re-framed as numbered SDR-IP data packets.
#include "stream/StreamRelay.h"
#include "shell/RateMeter.h"
#include "stream/SequenceCounter.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ferrolink {
namespace {

using test::hex;
using test::toHex;

// Takes a by value and appends b, so hex("D0 D1") + Bytes{...} builds a new datagram and leaves b
// unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The relay wired as the application wires it: each packet is first
// counted by the rate meter, then sent (here: collected).
struct Harness {
    StreamRelay relay;
    RateMeter meter;
    std::vector<Bytes> packets;
    std::vector<std::int32_t> tallyAtSend;

    Harness()
    {
        // This slot is connected before the collecting one, and the test expects slots to run in
        // that order: each tally recorded below already includes the packet being sent, which
        // PacingAndNumbering checks as tallyAtSend[i] == i + 1.
        relay.packetReady.connect([this](ByteView) { meter.countPacket(); });
        relay.packetReady.connect([this](ByteView packet) {
            tallyAtSend.push_back(meter.tally());
            packets.emplace_back(packet.begin(), packet.end());
        });
    }

    // Datagram i (counting from 1) of 4 bytes, tagged with its number so
    // packets can be traced back to it.
    void relayNumbered(int count)
    {
        // The leading D0 D1 are the bytes the sequence number overwrites, so datagram i shows up
        // as packet bytes 4 and 5, low byte first; datagram 24 becomes 18 00.
        for (int i = 1; i <= count; ++i)
            relay.relay(hex("D0 D1") + Bytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
    }

    // Reads the sequence number, low byte at packet byte 2 and high byte at byte 3; at() throws on
    // a packet shorter than 4 bytes instead of reading past it.
    int sequenceOf(std::size_t packetIndex) const
    {
        const Bytes& p = packets.at(packetIndex);
        return p.at(2) | p.at(3) << 8;
    }
};

TEST(StreamRelayTest, FramingOfTheFirstDatagram)
{
    Bytes full(1442);
    // The bytes vary (i * 7 + 3, truncated to a byte), so a shifted or dropped byte would show in
    // the comparison.
    for (std::size_t i = 0; i < full.size(); ++i)
        full[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The header, then sequence number 1 in place of the datagram's first two bytes, then the rest
    // unchanged: 1444 bytes in all.
    const Bytes fullPacket = hex("A4 85 01 00") + Bytes(full.begin() + 2, full.end());

    struct Case {
        const char* name;
        Bytes datagram;
        Bytes packet;
    };
    // Each packet is two bytes longer than its datagram. A 1-byte datagram gets only the low
    // sequence byte, because the stamp stays inside the packet.
    const Case cases[] = {
        {"1 byte: its byte overwritten, no high byte", hex("D0"), hex("A4 85 01")},
        {"2 bytes: number only", hex("D0 D1"), hex("A4 85 01 00")},
        {"3 bytes", hex("D0 D1 D2"), hex("A4 85 01 00 D2")},
        {"radio's own 0x00 bytes pass", hex("00 00 00 0A 00"), hex("A4 85 01 00 00 0A 00")},
        {"1442 bytes: d0 d1 dropped", full, fullPacket},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.relay.relay(c.datagram);
        ASSERT_EQ(h.packets.size(), 1u);
        EXPECT_EQ(h.packets[0].size(), c.datagram.size() + 2);
        EXPECT_EQ(toHex(h.packets[0]), toHex(c.packet));
    }
}

TEST(StreamRelayTest, EmptyDatagramGivesNothingAndCountsNothing)
{
    Harness h;
    h.relayNumbered(5);
    // Empty datagrams must not move the pacing count, the sequence or the meter: all three stay at
    // 5.
    for (int i = 0; i < 30; ++i)
        h.relay.relay(Bytes{});
    EXPECT_EQ(h.packets.size(), 5u);
    EXPECT_EQ(h.relay.pacingCount(), 5);
    EXPECT_EQ(h.relay.sequence().number(), 5);
    EXPECT_EQ(h.meter.tally(), 5);

    // The pacing still duplicates the 24th real datagram.
    h.relayNumbered(19);
    // 5 + 19 = 24 real datagrams give 25 packets, and index 24 carries sequence 25, the duplicate.
    EXPECT_EQ(h.packets.size(), 25u);
    EXPECT_EQ(h.sequenceOf(24), 25);
}

// Every 24th datagram is sent twice; packets are numbered 1, 2, ... with
// no gap, and the meter has counted each packet before it is sent.
TEST(StreamRelayTest, PacingAndNumbering)
{
    struct Case {
        const char* name;
        int datagrams;
        std::size_t packets;
    };
    // Expected packets are datagrams + datagrams / 24, so 1000 datagrams give 1000 + 41 = 1041.
    const Case cases[] = {
        {"23 datagrams", 23, 23}, {"24 datagrams", 24, 25},    {"25 datagrams", 25, 26},       {"47 datagrams", 47, 48},
        {"48 datagrams", 48, 50}, {"240 datagrams", 240, 250}, {"1000 datagrams", 1000, 1041},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.relayNumbered(c.datagrams);
        ASSERT_EQ(h.packets.size(), c.packets);
        for (std::size_t i = 0; i < h.packets.size(); ++i) {
            ASSERT_EQ(h.sequenceOf(i), static_cast<int>(i + 1)) << "packet " << i + 1;
            ASSERT_EQ(h.tallyAtSend[i], static_cast<std::int32_t>(i + 1)) << "packet " << i + 1;
        }
    }
}

TEST(StreamRelayTest, TwentyFourthDatagramSentTwice)
{
    Harness h;
    h.relayNumbered(25);
    ASSERT_EQ(h.packets.size(), 26u);
    // Packets 23, 24+25 and 26 (indices 22..25) come from datagrams 23, 24, 25.
    EXPECT_EQ(toHex(h.packets[22]), "A4 85 17 00 17 00");
    // The 24th datagram (payload 18 00) goes out as sequence 24 and again as 25, and datagram 25
    // then takes sequence 26.
    EXPECT_EQ(toHex(h.packets[23]), "A4 85 18 00 18 00");
    EXPECT_EQ(toHex(h.packets[24]), "A4 85 19 00 18 00");
    EXPECT_EQ(toHex(h.packets[25]), "A4 85 1A 00 19 00");
}

TEST(StreamRelayTest, SequenceWrapOnTheWire)
{
    Harness h;
    int datagrams = 0;
    // One extra packet per 24 datagrams means 62,916 datagrams give 65,537 packets. The 70,000
    // bound only stops the loop if packets stop coming.
    while (h.packets.size() < 65537 && datagrams < 70000) {
        h.relay.relay(hex("D0 D1 5A"));
        ++datagrams;
    }
    ASSERT_GE(h.packets.size(), 65537u);

    struct Case {
        const char* name;
        std::size_t packet;
        const char* bytes;
    };
    // The number is 16 bits, low byte first: packet 256 carries into the high byte, and packet
    // 65536 wraps to 0 rather than skipping it.
    const Case cases[] = {
        {"1st", 1, "A4 85 01 00 5A"},
        {"255th", 255, "A4 85 FF 00 5A"},
        {"256th carries", 256, "A4 85 00 01 5A"},
        {"257th", 257, "A4 85 01 01 5A"},
        {"65535th", 65535, "A4 85 FF FF 5A"},
        {"65536th wraps to 0", 65536, "A4 85 00 00 5A"},
        {"65537th", 65537, "A4 85 01 00 5A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHex(h.packets[c.packet - 1]), c.bytes);
    }
}

TEST(StreamRelayTest, RateMeterSeesThePacingDuplicate)
{
    Harness h;
    std::vector<std::string> shown;
    h.meter.rateText.connect(test::appendTo(shown));
    h.relayNumbered(24);
    // One tick after 24 datagrams, with 25 packets counted (duplicate included), must show 6000.
    h.meter.onTick();
    EXPECT_EQ(shown, (std::vector<std::string>{"6000"}));
}

// The packet is a view into a larger buffer: bytes past its end must stay.
TEST(SequenceCounterTest, StampWritesOnlyInsideThePacket)
{
    struct Case {
        const char* name;
        std::size_t length;
        const char* buffer;
    };
    const Case cases[] = {
        {"empty", 0, "EE EE EE EE EE"},
        {"2 bytes untouched", 2, "EE EE EE EE EE"},
        {"3 bytes: low only", 3, "EE EE 02 EE EE"},
        {"4 bytes: low and high", 4, "EE EE 02 00 EE"},
        {"later bytes untouched", 5, "EE EE 02 00 EE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two advances make the number 2. The stamp writes the low byte at offset 2 and the high
        // byte at offset 3, each only if the view reaches it; the 0xEE fill shows every byte it
        // left alone.
        SequenceCounter counter;
        counter.advance();
        counter.advance();
        Bytes buffer(5, 0xEE);
        counter.stamp(MutableByteView(buffer).first(c.length));
        EXPECT_EQ(toHex(buffer), c.buffer);
    }
}

} // namespace
} // namespace ferrolink
