// The radio's samples re-packed into the data packet format a client asked
// for, with none lost, repeated or reordered.
#include "stream/PacketFormatter.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ferrolink {
namespace {

using test::appendBytesTo;
using test::hex;
using test::toHex;

// The 24-bit value of the n-th sample of the radio's stream (I and Q
// alternate). Every byte position varies, the sign bit included.
std::uint32_t sampleValue(std::uint64_t n)
{
    return static_cast<std::uint32_t>((n * 0x9E3779B1u) >> 8) & 0xFFFFFF;
}

// A radio datagram carrying `pairs` pairs from sample index `first` on,
// plus `tail` stray bytes that do not make a whole pair.
Bytes radioDatagram(std::uint64_t first, std::size_t pairs, std::size_t tail = 0)
{
    Bytes d = {0xDE, 0xAD};
    for (std::uint64_t n = first; n < first + 2 * pairs; ++n) {
        const std::uint32_t v = sampleValue(n);
        d.push_back(static_cast<std::uint8_t>(v));
        d.push_back(static_cast<std::uint8_t>(v >> 8));
        d.push_back(static_cast<std::uint8_t>(v >> 16));
    }
    d.insert(d.end(), tail, 0xEE);
    return d;
}

struct Collected {
    PacketFormatter formatter;
    std::vector<Bytes> packets;
    Collected() { formatter.packetReady.connect(appendBytesTo(packets)); }
};

// Checks header, size and sequence of every packet and that their samples
// are the stream's samples from index 0 on, without a gap.
void expectStream(const std::vector<Bytes>& packets, SampleFormat format, std::uint16_t firstSequence = 0)
{
    std::uint64_t n = 0;
    std::uint16_t sequence = firstSequence;
    for (std::size_t p = 0; p < packets.size(); ++p) {
        const Bytes& packet = packets[p];
        ASSERT_EQ(packet.size(), format.packetSize()) << "packet " << p;
        ASSERT_EQ(packet[0], format.header()[0]) << "packet " << p;
        ASSERT_EQ(packet[1], format.header()[1]) << "packet " << p;
        ASSERT_EQ(packet[2] | packet[3] << 8, sequence) << "packet " << p;
        sequence = sequence == 0xFFFF ? 1 : static_cast<std::uint16_t>(sequence + 1);
        for (std::size_t at = 4; at < packet.size(); ++n) {
            const std::uint32_t v = sampleValue(n);
            if (format.wide) {
                ASSERT_EQ(packet[at] | packet[at + 1] << 8 | packet[at + 2] << 16, static_cast<int>(v))
                    << "packet " << p << " sample " << n;
                at += 3;
            } else {
                ASSERT_EQ(packet[at] | packet[at + 1] << 8, static_cast<int>(v >> 8))
                    << "packet " << p << " sample " << n;
                at += 2;
            }
        }
    }
}

const SampleFormat kFormats[] = {{true, true}, {true, false}, {false, true}, {false, false}};

TEST(PacketFormatterTest, HeaderWordsAndSizes)
{
    struct Case {
        SampleFormat format;
        const char* header;
        std::size_t size;
    };
    const Case cases[] = {
        {{true, true}, "A4 85", 1444},
        {{true, false}, "84 81", 388},
        {{false, true}, "04 84", 1028},
        {{false, false}, "04 82", 516},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(c.format.packetSize(), c.size);
        const auto header = c.format.header();
        EXPECT_EQ(toHex(Bytes(header.begin(), header.end())), c.header);
    }
}

TEST(PacketFormatterTest, EveryFormatCarriesEverySampleAcrossDatagrams)
{
    // Datagrams of the radio's own size, and of odd sizes with stray tails,
    // so packet and datagram boundaries fall everywhere.
    const std::size_t pairCounts[] = {240, 240, 1, 63, 240, 17, 240, 129, 255, 240, 2, 240};
    for (const SampleFormat format : kFormats) {
        SCOPED_TRACE(format.packetSize());
        Collected c;
        c.formatter.start(format);
        std::uint64_t first = 0;
        std::size_t pairs = 0;
        for (std::size_t i = 0; i < std::size(pairCounts); ++i) {
            c.formatter.format(radioDatagram(first, pairCounts[i], i % 6));
            first += 2 * pairCounts[i];
            pairs += pairCounts[i];
        }
        EXPECT_EQ(c.packets.size(), pairs / format.pairsPerPacket());
        expectStream(c.packets, format);
    }
}

TEST(PacketFormatterTest, SixteenBitSamplesAreTheTopSixteenBits)
{
    struct Case {
        const char* name;
        const char* sample24;
        const char* sample16;
    };
    const Case cases[] = {
        {"largest positive", "FF FF 7F", "FF 7F"},
        {"most negative", "00 00 80", "00 80"},
        {"minus one floors to minus one", "FF FF FF", "FF FF"},
        {"below one step truncates to zero", "80 00 00", "00 00"},
        {"just below two steps", "FF 01 00", "01 00"},
        {"minus one step and a bit", "00 FF FF", "FF FF"},
        {"minus a half step", "80 FF FF", "FF FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collected f;
        f.formatter.start({false, false});
        Bytes datagram = {0, 0};
        for (std::size_t pair = 0; pair < 128; ++pair) {
            const Bytes s = hex(c.sample24);
            datagram.insert(datagram.end(), s.begin(), s.end()); // I
            datagram.insert(datagram.end(), s.begin(), s.end()); // Q
        }
        f.formatter.format(datagram);
        ASSERT_EQ(f.packets.size(), 1u);
        EXPECT_EQ(toHex(ByteView(f.packets[0]).subspan(4, 2)), c.sample16);
        EXPECT_EQ(toHex(ByteView(f.packets[0]).subspan(6, 2)), c.sample16);
    }
}

TEST(PacketFormatterTest, RunsStartAtZeroAndDropWhatWasUnfinished)
{
    Collected c;
    c.formatter.format(radioDatagram(0, 240)); // before any run: nothing
    EXPECT_TRUE(c.packets.empty());

    c.formatter.start({true, false});          // 64 pairs a packet
    c.formatter.format(radioDatagram(0, 240)); // 3 packets, 48 pairs left over
    ASSERT_EQ(c.packets.size(), 3u);
    c.formatter.stop();
    c.formatter.format(radioDatagram(480, 240)); // stopped: nothing
    EXPECT_EQ(c.packets.size(), 3u);

    c.packets.clear();
    c.formatter.start({true, false});
    c.formatter.format(radioDatagram(0, 64));
    ASSERT_EQ(c.packets.size(), 1u);
    expectStream(c.packets, {true, false}); // sequence 0 again, no leftover samples
}

TEST(PacketFormatterTest, TooShortDatagramsCarryNothing)
{
    Collected c;
    c.formatter.start({false, false});
    for (const char* d : {"", "DE", "DE AD", "DE AD 01 02 03 04 05"})
        c.formatter.format(hex(d));
    c.formatter.format(radioDatagram(0, 128));
    ASSERT_EQ(c.packets.size(), 1u);
    expectStream(c.packets, {false, false});
}

TEST(PacketFormatterTest, SequenceWrapsFrom65535ToOne)
{
    PacketFormatter formatter;
    std::vector<std::uint16_t> sequences;
    formatter.packetReady.connect(
        [&](ByteView p) { sequences.push_back(static_cast<std::uint16_t>(p[2] | p[3] << 8)); });
    formatter.start({true, false}); // 64 pairs a packet: 65,538 packets need 4,194,432 pairs
    const Bytes datagram = radioDatagram(0, 240);
    for (int i = 0; i < 65538 * 64 / 240 + 1; ++i)
        formatter.format(datagram);
    ASSERT_GE(sequences.size(), 65538u);
    EXPECT_EQ(sequences[0], 0);
    EXPECT_EQ(sequences[1], 1);
    EXPECT_EQ(sequences[65535], 65535);
    EXPECT_EQ(sequences[65536], 1);
    EXPECT_EQ(sequences[65537], 2);
    for (std::size_t i = 1; i < 65536; ++i)
        ASSERT_EQ(sequences[i], i);
}

} // namespace
} // namespace ferrolink
