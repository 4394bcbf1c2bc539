// The stream's own thread on loopback: the radio's and the client's data
// ports are sockets of the test.
#include "stream/DataPath.h"

#include "support/AllocationCount.h"
#include "support/UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace ferrolink {
namespace {

using test::Datagram;
using test::UdpPeer;

// The radio's rate where the client takes it as it is.
constexpr std::uint32_t kRate = 96'000;

struct Peers {
    UdpPeer radio;  // the radio's data port
    UdpPeer client; // the client's data port
    UdpPeer other;  // another client, and a stranger to the radio socket

    DataPath::Settings settings() const
    {
        return {{"RadioDataSocket", "127.0.0.1", radio.port(), 0}, {"ClientDataSocket", "127.0.0.1", client.port(), 0}};
    }
};

class DataPathTest : public ::testing::Test, protected Peers {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(path.open());
        path.sendToRadio(Datagram{'r', 'r'});
        ASSERT_EQ(radio.receive(2000, &relayPort), (Datagram{'r', 'r'}));
    }

    // A datagram of the radio's size whose samples start with `tag`.
    static Datagram radioDatagram(std::uint8_t tag)
    {
        Datagram datagram(1442, tag);
        datagram[0] = 0xD0; // the radio's own header
        datagram[1] = 0xD1;
        return datagram;
    }

    DataPath path{settings()};
    std::uint16_t relayPort = 0;
};

TEST_F(DataPathTest, RelaysEveryDatagramWholeInOrderSkippingEmptyOnesAndStrangers)
{
    path.relay();
    const std::vector<Datagram> sent = {Datagram{0x01, 0x02, 0x03}, Datagram{}, radioDatagram(0x5A),
                                        Datagram(60000, 0xC3), Datagram{0x00, 0x00, 0x07}};
    other.sendTo(relayPort, Datagram{0xEE, 0xEE, 0xEE}); // not from the radio: never read
    for (const Datagram& d : sent)
        radio.sendTo(relayPort, d);

    std::vector<Datagram> packets;
    while (auto packet = client.receive(1000)) {
        packets.push_back(*packet);
        if (packets.size() == 4)
            break;
    }
    ASSERT_EQ(packets.size(), 4u);
    const Datagram* expected[] = {&sent[0], &sent[2], &sent[3], &sent[4]};
    for (std::size_t n = 0; n < packets.size(); ++n) {
        SCOPED_TRACE(n);
        const Datagram& from = *expected[n];
        ASSERT_EQ(packets[n].size(), from.size() + 2);
        EXPECT_EQ(packets[n][0], 0xA4);
        EXPECT_EQ(packets[n][1], 0x85);
        EXPECT_EQ(packets[n][2] | packets[n][3] << 8, static_cast<int>(n + 1));
        EXPECT_TRUE(std::equal(from.begin() + 2, from.end(), packets[n].begin() + 4));
    }
    EXPECT_FALSE(client.receive(100).has_value());
    EXPECT_TRUE(test::sleepUntil([&] { return path.counters().datagrams == 4 && path.counters().packets == 4; }, 1000));
}

TEST_F(DataPathTest, FormatRunsTowardTheClientNamedAndStopEndsIt)
{
    radio.sendTo(relayPort, radioDatagram(1)); // before any command: read, dropped
    ASSERT_TRUE(test::sleepUntil([&] { return path.counters().datagrams == 1; }, 1000));
    ASSERT_TRUE(path.openChannel(0, {{false, true}, "127.0.0.1", other.port(), kRate, kRate}));
    for (std::uint8_t i = 0; i < 5; ++i)
        radio.sendTo(relayPort, radioDatagram(i)); // 1,200 pairs: four 16-bit packets of 256
    for (int n = 0; n < 4; ++n) {
        const auto packet = other.receive(1000);
        ASSERT_TRUE(packet.has_value()) << n;
        ASSERT_EQ(packet->size(), 1028u);
        EXPECT_EQ((*packet)[0], 0x04);
        EXPECT_EQ((*packet)[1], 0x84);
        EXPECT_EQ((*packet)[2] | (*packet)[3] << 8, n);
    }
    path.stop();
    radio.sendTo(relayPort, radioDatagram(9));
    EXPECT_FALSE(other.receive(200).has_value());
    EXPECT_FALSE(client.receive(0).has_value());

    // A new run starts afresh: its own destination, sequence 0.
    ASSERT_TRUE(path.openChannel(0, {{true, true}, "127.0.0.1", client.port(), kRate, kRate}));
    radio.sendTo(relayPort, radioDatagram(7));
    const auto packet = client.receive(1000);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->size(), 1444u);
    EXPECT_EQ((*packet)[2] | (*packet)[3] << 8, 0);
    EXPECT_FALSE(path.openChannel(0, {{true, true}, "not an address", 1, kRate, kRate}));
}

// Several clients at once, each in a channel of its own: its destination,
// format and numbering; one closing or going silent leaves the others as
// they were.
TEST_F(DataPathTest, ChannelsRunSideBySide)
{
    ASSERT_TRUE(path.openChannel(0, {{true, true}, "127.0.0.1", client.port(), kRate, kRate}));
    ASSERT_TRUE(path.openChannel(5, {{false, true}, "127.0.0.1", other.port(), kRate, kRate, 1'000.0}));
    std::vector<Datagram> sent;
    for (std::uint8_t i = 0; i < 5; ++i) {
        sent.push_back(radioDatagram(static_cast<std::uint8_t>(0x10 + i)));
        radio.sendTo(relayPort, sent.back());
    }
    for (int n = 0; n < 5; ++n) { // as it came: the radio's samples untouched
        const auto packet = client.receive(1000);
        ASSERT_TRUE(packet.has_value()) << n;
        ASSERT_EQ(packet->size(), 1444u);
        EXPECT_EQ((*packet)[2] | (*packet)[3] << 8, n);
        EXPECT_TRUE(std::equal(sent[static_cast<std::size_t>(n)].begin() + 2, sent[static_cast<std::size_t>(n)].end(),
                               packet->begin() + 4));
    }
    std::uint16_t expected = 0;
    const auto shiftedPackets = [&](int count) {
        for (int n = 0; n < count; ++n) { // 1,200 pairs: four 16-bit packets of 256
            const auto packet = other.receive(1000);
            ASSERT_TRUE(packet.has_value()) << n;
            ASSERT_EQ(packet->size(), 1028u);
            EXPECT_EQ((*packet)[2] | (*packet)[3] << 8, expected++);
        }
    };
    shiftedPackets(4);

    path.closeChannel(0);
    for (std::uint8_t i = 0; i < 4; ++i)
        radio.sendTo(relayPort, radioDatagram(0x20));
    shiftedPackets(4); // 960 more pairs: 2,160 in all, 8 packets and 112 pairs
    EXPECT_FALSE(client.receive(200).has_value()) << "a packet after its channel closed";

    // Silent: zeros, as many as the radio's samples, numbered on (1,920
    // pairs and the 112 from before: 7 packets).
    path.silenceChannel(5, true);
    for (std::uint8_t i = 0; i < 8; ++i)
        radio.sendTo(relayPort, radioDatagram(0x30));
    for (int n = 0; n < 7; ++n) {
        const auto packet = other.receive(1000);
        ASSERT_TRUE(packet.has_value()) << n;
        EXPECT_EQ((*packet)[2] | (*packet)[3] << 8, expected++);
        if (n >= 1) { // the first still holds pairs from before
            EXPECT_TRUE(std::all_of(packet->begin() + 4, packet->end(), [](std::uint8_t b) { return b == 0; })) << n;
        }
    }
    EXPECT_FALSE(other.receive(200).has_value());
}

// A command is in force for the datagrams sent after it, however close
// behind: the thread looks at its commands before it reads what was waiting
// with them. (It cannot tell which of several waiting datagrams came before
// a command, so one that came just before may be handled under it too.)
TEST_F(DataPathTest, CommandsAreNeverBehindTheDatagramsThatFollowThem)
{
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(path.openChannel(0, {{true, true}, "127.0.0.1", round % 2 ? client.port() : other.port(), kRate, kRate}));
        radio.sendTo(relayPort, radioDatagram(static_cast<std::uint8_t>(round)));
        const auto packet = (round % 2 ? client : other).receive(1000);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ((*packet)[2] | (*packet)[3] << 8, 0) << "numbered under an earlier run";
        EXPECT_EQ((*packet)[4], round);
    }
    path.stop();
    radio.sendTo(relayPort, radioDatagram(0xFF));
    EXPECT_FALSE(client.receive(200).has_value()) << "a packet after stop";
    EXPECT_FALSE(other.receive(0).has_value()) << "a packet after stop";
}

// The rates of a running stream change (the radio's, the client's): it goes
// on with a resampler between them, or none where they agree, and its
// packets are numbered on without a gap.
TEST_F(DataPathTest, RatesChangeUnderARunningStream)
{
    ASSERT_TRUE(path.openChannel(0, {{true, true}, "127.0.0.1", client.port(), kRate, kRate}));
    std::uint16_t expected = 0;
    const auto readPackets = [&](int timeoutMs) {
        while (const auto packet = client.receive(timeoutMs)) {
            EXPECT_EQ(packet->size(), 1444u);
            EXPECT_EQ((*packet)[2] | (*packet)[3] << 8, expected) << "numbering broke";
            ++expected;
        }
    };
    const auto streamAndCount = [&](std::uint64_t datagrams) -> std::uint64_t {
        const DataPath::Counters before = path.counters();
        for (std::uint64_t i = 1; i <= datagrams; ++i) {
            radio.sendTo(relayPort, radioDatagram(0x20));
            EXPECT_TRUE(test::sleepUntil([&] { return path.counters().datagrams == before.datagrams + i; }, 1000));
            readPackets(0);
        }
        readPackets(100);
        EXPECT_EQ(expected, path.counters().packets) << "packets lost on the way";
        return path.counters().pairs - before.pairs;
    };
    EXPECT_EQ(streamAndCount(100), 100u * 240u); // as it is
    path.rerateChannel(0, {{true, true}, "127.0.0.1", client.port(), kRate, 62'500});
    const std::uint64_t resampled = streamAndCount(400); // 400 * 156.25, less the filter's delay
    EXPECT_GT(resampled, 55'000u);
    EXPECT_LE(resampled, 62'500u);
    path.rerateChannel(0, {{true, true}, "127.0.0.1", client.port(), kRate, kRate});
    EXPECT_EQ(streamAndCount(100), 100u * 240u);
    path.rerateChannel(0, {{true, true}, "127.0.0.1", client.port(), kRate, kRate}); // nothing changed: the samples pass on as they are
    EXPECT_EQ(streamAndCount(10), 10u * 240u);
}

TEST_F(DataPathTest, NothingReachesTheClientOnceHalted)
{
    path.relay();
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const Datagram datagram = radioDatagram(0x42);
        for (int i = 0; i < 200'000 && flooding; ++i)
            radio.sendTo(relayPort, datagram);
    });
    ASSERT_TRUE(client.receive(2000).has_value());
    path.halt();
    EXPECT_FALSE(path.isRunning());
    // Drain what was sent before halt() returned; nothing may follow.
    while (client.receive(50).has_value()) {
    }
    EXPECT_FALSE(client.receive(300).has_value()) << "a packet after halt()";
    path.sendToRadio(Datagram{'s', 's'}); // the radio socket is still open
    flooding = false;
    flood.join();
    for (;;) {
        const auto got = radio.receive(1000);
        ASSERT_TRUE(got.has_value()) << "no \"ss\"";
        if (*got == Datagram{'s', 's'})
            break;
    }
    path.close();
    path.close(); // twice is harmless
}

TEST_F(DataPathTest, AllocatesNothingPerDatagram)
{
    if (!test::countsAllocations())
        GTEST_SKIP() << "allocations are not counted under the sanitizers";
    const long probe = test::allocationCount();
    void* volatile allocated = std::malloc(16);
    std::free(allocated);
    ASSERT_GT(test::allocationCount(), probe) << "the count does not see allocations";

    // One datagram at a time, each handled before the next is sent, so
    // nothing is lost; the test's own side allocates nothing meanwhile.
    static std::uint8_t received[65536];
    const Datagram datagram = radioDatagram(0x11);
    const sockaddr_in toRelay = UdpPeer::loopback(relayPort);
    auto oneRound = [&] {
        const std::uint64_t handled = path.counters().datagrams + 1;
        ::sendto(radio.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&toRelay),
                 sizeof toRelay);
        for (int wait = 0; wait < 20'000 && path.counters().datagrams < handled; ++wait)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        while (::recv(client.fd(), received, sizeof received, MSG_DONTWAIT) > 0) {
        }
    };
    enum class Way { Relaying, Formatting, Resampling, Channels };
    for (const Way way : {Way::Relaying, Way::Formatting, Way::Resampling, Way::Channels}) {
        SCOPED_TRACE(static_cast<int>(way));
        switch (way) {
        case Way::Relaying: path.relay(); break;
        case Way::Formatting: ASSERT_TRUE(path.openChannel(0, {{true, true}, "127.0.0.1", client.port(), kRate, kRate})); break;
        case Way::Resampling: ASSERT_TRUE(path.openChannel(0, {{false, false}, "127.0.0.1", client.port(), kRate, 62'500})); break;
        case Way::Channels:
            // Shifted and resampled, shifted at the radio's rate into 16
            // bits, silent, and one retuned as it runs.
            ASSERT_TRUE(path.openChannel(1, {{true, true}, "127.0.0.1", client.port(), kRate, 48'000, -20'000.5}));
            ASSERT_TRUE(path.openChannel(2, {{false, true}, "127.0.0.1", client.port(), kRate, kRate, 12'345.0}));
            ASSERT_TRUE(path.openChannel(3, {{false, false}, "127.0.0.1", client.port(), kRate, 8'000, 3'000.0}));
            path.silenceChannel(3, true);
            path.retuneChannel(2, 11'000.0, 480);
            break;
        }
        for (int i = 0; i < 50; ++i)
            oneRound();
        const DataPath::Counters start = path.counters();
        const long before = test::allocationCount();
        for (int i = 0; i < 1000; ++i)
            oneRound();
        const long during = test::allocationCount() - before;
        EXPECT_EQ(path.counters().datagrams - start.datagrams, 1000u);
        EXPECT_GT(path.counters().packets - start.packets, 900u);
        EXPECT_EQ(during, 0);
    }
}

TEST(DataPath, WithoutARadioSocketNothingRuns)
{
    Peers peers;
    DataPath path({{"RadioDataSocket", "not an address", 1, 0}, {"ClientDataSocket", "127.0.0.1", peers.client.port(), 0}});
    EXPECT_FALSE(path.open());
    EXPECT_FALSE(path.isRunning());
    path.relay();
    path.sendToRadio(Datagram{'r', 'r'});
    EXPECT_FALSE(path.openChannel(0, {{true, true}, "127.0.0.1", 0, kRate, kRate}) && path.isRunning());
    path.close();
}

} // namespace
} // namespace ferrolink
