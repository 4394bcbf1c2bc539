// The stream's own thread on loopback: the radio's and the client's data
// ports are sockets of the test.
#include "stream/DataPath.h"

#include "support/AllocationCount.h"
#include "support/UdpPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ferrolink {
namespace {

using test::Datagram;
using test::UdpPeer;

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
    ASSERT_TRUE(path.format({false, true}, "127.0.0.1", other.port()));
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
    ASSERT_TRUE(path.format({true, true}, "127.0.0.1", client.port()));
    radio.sendTo(relayPort, radioDatagram(7));
    const auto packet = client.receive(1000);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->size(), 1444u);
    EXPECT_EQ((*packet)[2] | (*packet)[3] << 8, 0);
    EXPECT_FALSE(path.format({true, true}, "not an address", 1));
}

// A command is in force for the datagrams sent after it, however close
// behind: the thread looks at its commands before it reads what was waiting
// with them. (It cannot tell which of several waiting datagrams came before
// a command, so one that came just before may be handled under it too.)
TEST_F(DataPathTest, CommandsAreNeverBehindTheDatagramsThatFollowThem)
{
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(path.format({true, true}, "127.0.0.1", round % 2 ? client.port() : other.port()));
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
        GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
    // One datagram at a time, each packet read before the next is sent, so
    // nothing is lost; the test's own side allocates nothing meanwhile.
    static std::uint8_t received[65536];
    const Datagram datagram = radioDatagram(0x11);
    const sockaddr_in toRelay = UdpPeer::loopback(relayPort);
    auto oneRound = [&] {
        ::sendto(radio.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&toRelay),
                 sizeof toRelay);
        pollfd waiting{client.fd(), POLLIN, 0};
        return ::poll(&waiting, 1, 1000) == 1 && ::recv(client.fd(), received, sizeof received, 0) == 1444;
    };
    for (const bool relaying : {true, false}) {
        if (relaying)
            path.relay();
        else
            ASSERT_TRUE(path.format({true, true}, "127.0.0.1", client.port()));
        int warmUp = 0;
        for (int i = 0; i < 50; ++i)
            warmUp += oneRound() ? 1 : 0;
        ASSERT_EQ(warmUp, 50);
        const long before = test::allocationCount();
        int relayed = 0;
        for (int i = 0; i < 2000; ++i)
            relayed += oneRound() ? 1 : 0;
        const long during = test::allocationCount() - before;
        EXPECT_EQ(relayed, 2000);
        EXPECT_EQ(during, 0) << (relaying ? "relaying" : "formatting");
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
    EXPECT_FALSE(path.format({true, true}, "127.0.0.1", 0) && path.isRunning());
    path.close();
}

} // namespace
} // namespace ferrolink
