// The stream's own thread on loopback: the radio's and the client's data
// ports are sockets of the test.
#include "stream/DataPath.h"

#include "support/AllocationCount.h"
#include "support/Tones.h"
#include "support/UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <set>
#include <span>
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
        ASSERT_TRUE(
            path.openChannel(0, {{true, true}, "127.0.0.1", round % 2 ? client.port() : other.port(), kRate, kRate}));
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

// After the radio moved, a channel gets zeros for a moment: whole datagrams
// within the pairs asked for, never more; then the radio's samples again.
TEST_F(DataPathTest, AMuteCoversWholeDatagramsWithinItsLength)
{
    ASSERT_TRUE(path.openChannel(0, {{true, true}, "127.0.0.1", client.port(), kRate, kRate}));
    path.retuneChannel(0, 0.0, 600); // two and a half datagrams
    for (std::uint8_t i = 1; i <= 4; ++i)
        radio.sendTo(relayPort, radioDatagram(i));
    for (std::uint8_t n = 1; n <= 4; ++n) {
        const auto packet = client.receive(1000);
        ASSERT_TRUE(packet.has_value()) << int(n);
        const bool zeros = std::all_of(packet->begin() + 4, packet->end(), [](std::uint8_t b) { return b == 0; });
        EXPECT_EQ(zeros, n <= 2) << int(n);
        EXPECT_EQ((*packet)[4], n <= 2 ? 0 : n) << "the radio's own samples, untouched";
    }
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
    path.rerateChannel(
        0,
        {{true, true}, "127.0.0.1", client.port(), kRate, kRate}); // nothing changed: the samples pass on as they are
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
    Datagram datagram = radioDatagram(0x11);
    const sockaddr_in toRelay = UdpPeer::loopback(relayPort);
    // The lossy ways number their datagrams and skip three numbers every
    // tenth round: the stream then gets zero pairs in their place.
    bool lossy = false;
    std::uint8_t number = 0;
    int round = 0;
    auto oneRound = [&] {
        if (lossy) {
            datagram[0] = number;
            number = static_cast<std::uint8_t>(number + (++round % 10 == 0 ? 4 : 1));
        }
        const std::uint64_t handled = path.counters().datagrams + 1;
        ::sendto(radio.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&toRelay),
                 sizeof toRelay);
        for (int wait = 0; wait < 20'000 && path.counters().datagrams < handled; ++wait)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        while (::recv(client.fd(), received, sizeof received, MSG_DONTWAIT) > 0) {
        }
    };
    enum class Way {
        Relaying,
        Formatting,
        Resampling,
        Channels,
        FormattingWithLoss,
        ResamplingWithLoss,
        ChannelsWithLoss
    };
    for (const Way way : {Way::Relaying, Way::Formatting, Way::Resampling, Way::Channels, Way::FormattingWithLoss,
                          Way::ResamplingWithLoss, Way::ChannelsWithLoss}) {
        SCOPED_TRACE(static_cast<int>(way));
        switch (way) {
        case Way::Relaying:
            path.relay();
            break;
        case Way::Formatting:
        case Way::FormattingWithLoss:
            ASSERT_TRUE(path.openChannel(0, {{true, true}, "127.0.0.1", client.port(), kRate, kRate}));
            break;
        case Way::Resampling:
        case Way::ResamplingWithLoss:
            ASSERT_TRUE(path.openChannel(0, {{false, false}, "127.0.0.1", client.port(), kRate, 62'500}));
            break;
        case Way::Channels:
        case Way::ChannelsWithLoss:
            // Shifted and resampled, shifted at the radio's rate into 16
            // bits, silent, and one retuned as it runs.
            ASSERT_TRUE(path.openChannel(1, {{true, true}, "127.0.0.1", client.port(), kRate, 48'000, -20'000.5}));
            ASSERT_TRUE(path.openChannel(2, {{false, true}, "127.0.0.1", client.port(), kRate, kRate, 12'345.0}));
            ASSERT_TRUE(path.openChannel(3, {{false, false}, "127.0.0.1", client.port(), kRate, 8'000, 3'000.0}));
            path.silenceChannel(3, true);
            path.retuneChannel(2, 11'000.0, 480);
            break;
        }
        lossy = way == Way::FormattingWithLoss || way == Way::ResamplingWithLoss || way == Way::ChannelsWithLoss;
        for (int i = 0; i < 50; ++i)
            oneRound();
        const DataPath::Counters start = path.counters();
        const long before = test::allocationCount();
        for (int i = 0; i < 1000; ++i)
            oneRound();
        const long during = test::allocationCount() - before;
        EXPECT_EQ(path.counters().datagrams - start.datagrams, 1000u);
        EXPECT_GT(path.counters().packets - start.packets, 900u);
        EXPECT_EQ(path.counters().zeroPairs - start.zeroPairs, lossy ? 100u * 3u * 240u : 0u);
        EXPECT_EQ(during, 0);
    }
}

// The radio as it streams a 24-bit tone: datagram n carries the number n
// modulo 256 and the tone's samples n * 240 onwards. The tests send one
// datagram at a time, each handled before the next, so the kernel drops
// nothing, and read the clients' packets as they come (into receive buffers
// that hold a second's fill).
class ToneTest : public DataPathTest {
protected:
    static constexpr std::size_t kPairs = 240;
    static constexpr double kAmplitude = 0.6 * ((1 << 23) - 1);
    static constexpr std::int64_t kToneHz = 5'100;

    void SetUp() override
    {
        DataPathTest::SetUp();
        const int size = 8 << 20;
        for (const UdpPeer* peer : {&client, &other}) {
            if (::setsockopt(peer->fd(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
                ::setsockopt(peer->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    }

    static Datagram toneDatagram(std::uint64_t n, std::uint8_t number, std::uint32_t rate)
    {
        std::vector<std::int32_t> iq(2 * kPairs);
        test::writeTone(kToneHz, rate, kAmplitude, n * kPairs, iq);
        Datagram datagram{number, 0x00};
        for (const std::int32_t value : iq) {
            const auto bits = static_cast<std::uint32_t>(value);
            datagram.insert(datagram.end(), {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                             static_cast<std::uint8_t>(bits >> 16)});
        }
        return datagram;
    }

    // Sends datagram n, carrying `number`, and waits until the stream's
    // thread has handled it.
    void sendTone(std::uint64_t n, std::uint8_t number, std::uint32_t rate)
    {
        const std::uint64_t handled = path.counters().datagrams + 1;
        radio.sendTo(relayPort, toneDatagram(n, number, rate));
        EXPECT_TRUE(test::sleepUntil([&] { return path.counters().datagrams >= handled; }, 2000));
    }

    // The values (I then Q) of every packet waiting at `peer`, in `format`.
    static void take(UdpPeer& peer, SampleFormat format, std::vector<std::int32_t>& samples, int timeoutMs = 0)
    {
        while (const auto packet = peer.receive(timeoutMs)) {
            EXPECT_EQ(packet->size(), format.packetSize());
            for (std::size_t at = 4; at + format.bytesPerPair() / 2 <= packet->size();
                 at += format.bytesPerPair() / 2) {
                const std::uint8_t* b = packet->data() + at;
                samples.push_back(format.wide ? static_cast<std::int32_t>(b[0] << 8 | b[1] << 16 | b[2] << 24) >> 8
                                              : static_cast<std::int16_t>(b[0] | b[1] << 8));
            }
        }
    }
};

// A retune of one channel holds from the next radio datagram on, its phase
// running on, and leaves the other channels' samples as they were.
TEST_F(ToneTest, ARetuneHoldsFromTheNextDatagramAndTouchesNoOtherChannel)
{
    const SampleFormat format{true, true}; // 24 bits, 240 pairs a packet: one per datagram
    ASSERT_TRUE(path.openChannel(0, {format, "127.0.0.1", client.port(), kRate, kRate}));
    ASSERT_TRUE(path.openChannel(1, {format, "127.0.0.1", other.port(), kRate, kRate, 1'000.0}));
    constexpr std::uint64_t kDatagrams = 10;
    constexpr std::uint64_t kRetuneAfter = 5;
    for (std::uint64_t n = 0; n < kDatagrams; ++n) {
        if (n == kRetuneAfter)
            path.retuneChannel(1, -3'000.0);
        sendTone(n, static_cast<std::uint8_t>(n), kRate);
    }
    std::vector<std::int32_t> passed;
    std::vector<std::int32_t> shifted;
    take(client, format, passed, 200);
    take(other, format, shifted, 200);

    std::vector<std::int32_t> sent(2 * kPairs * kDatagrams);
    test::writeTone(kToneHz, kRate, kAmplitude, 0, sent);
    EXPECT_EQ(passed, sent) << "the other channel's samples changed";

    ASSERT_EQ(shifted.size(), sent.size());
    const std::vector<test::Complex> z = test::toComplex(shifted);
    const auto datagramAt = [&](std::uint64_t n, std::int64_t hz) {
        const std::span<const test::Complex> part(z.data() + n * kPairs, kPairs);
        return std::abs(test::toneAmplitude(part, hz, kRate, n * kPairs)) / kAmplitude;
    };
    EXPECT_GT(datagramAt(kRetuneAfter - 1, kToneHz - 1'000), 0.999) << "before the retune";
    EXPECT_GT(datagramAt(kRetuneAfter, kToneHz + 3'000), 0.999) << "not in force from the next datagram";
    EXPECT_GT(datagramAt(kDatagrams - 1, kToneHz + 3'000), 0.999);
    // Across the retune the phase turns by one sample's step, the old
    // offset's or the new one's, not more.
    const std::size_t first = kRetuneAfter * kPairs;
    const double turn = std::arg(z[first] / z[first - 1]);
    constexpr double kStep = 2.0 * std::numbers::pi / kRate;
    EXPECT_GE(turn, kStep * (kToneHz - 1'000) - 1e-3);
    EXPECT_LE(turn, kStep * (kToneHz + 3'000) + 1e-3);
}

// Radio datagrams lost on the way, never sent: the client gets zeros in
// their place.
class LossTest : public ToneTest {
protected:
    // Streams datagrams 0 .. count - 1 but those in `lost`, numbered from
    // `firstNumber`, after a restart of the numbering (as "rr" makes one);
    // returns the client's samples, I then Q, at the packet's width.
    std::vector<std::int32_t> stream(std::uint64_t count, const std::set<std::uint64_t>& lost, std::uint32_t rate,
                                     std::uint8_t firstNumber, SampleFormat format)
    {
        path.restartNumbering();
        std::vector<std::int32_t> samples;
        for (std::uint64_t n = 0; n < count; ++n) {
            if (lost.count(n))
                continue;
            sendTone(n, static_cast<std::uint8_t>(firstNumber + n), rate);
            take(client, format, samples);
        }
        take(client, format, samples, 200);
        return samples;
    }
};

TEST_F(LossTest, LostDatagramsBecomeAsManyZeroPairsAndTheToneGoesOnInTime)
{
    struct Case {
        const char* name;
        SampleFormat format;
        std::uint32_t rate; // the radio's and the client's
        std::uint64_t datagrams;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> lose; // first, count
        std::uint8_t firstNumber;
        bool filled;
    };
    const Case cases[] = {
        {"24-bit large, three lost", {true, true}, 96'000, 60, {{20, 3}}, 0, true},
        {"16-bit small, numbers wrapping within a gap, two gaps",
         {false, false},
         96'000,
         80,
         {{10, 9}, {40, 1}},
         250,
         true},
        {"24-bit small, one datagram short of a second lost at 48 kHz",
         {true, false},
         48'000,
         230,
         {{10, 199}},
         7,
         true},
        {"a second's worth exactly", {true, true}, 48'000, 230, {{10, 200}}, 7, true},
        {"more than a second: not filled, the stream goes on from the next",
         {true, true},
         48'000,
         230,
         {{10, 201}},
         7,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::uint64_t> lost;
        for (const auto& [first, count] : c.lose)
            for (std::uint64_t n = first; n < first + count; ++n)
                lost.insert(n);
        ASSERT_TRUE(path.openChannel(0, {c.format, "127.0.0.1", client.port(), c.rate, c.rate}));
        const DataPath::Counters before = path.counters();
        const std::vector<std::int32_t> samples = stream(c.datagrams, lost, c.rate, c.firstNumber, c.format);
        const DataPath::Counters after = path.counters();

        // What the client should get: each radio datagram's pairs at their
        // time, zeros for the lost ones; or, unfilled, the datagrams sent.
        std::vector<std::int32_t> expected;
        for (std::uint64_t n = 0; n < c.datagrams; ++n) {
            if (lost.count(n) && !c.filled)
                continue;
            std::vector<std::int32_t> iq(2 * kPairs, 0);
            if (!lost.count(n))
                test::writeTone(kToneHz, c.rate, kAmplitude, n * kPairs, iq);
            for (const std::int32_t value : iq)
                expected.push_back(c.format.wide ? value : value >> 8);
        }
        const std::size_t whole = expected.size() / (2 * c.format.pairsPerPacket()) * (2 * c.format.pairsPerPacket());
        ASSERT_EQ(samples.size(), whole) << "the client's sample count";
        std::size_t differing = 0;
        for (std::size_t i = 0; i < whole; ++i)
            differing += samples[i] != expected[i];
        EXPECT_EQ(differing, 0u) << "samples out of place";

        EXPECT_EQ(after.lostGaps - before.lostGaps, lost.size());
        EXPECT_EQ(after.lostUnread - before.lostUnread, 0u);
        EXPECT_EQ(after.lostPairs - before.lostPairs, lost.size() * kPairs);
        EXPECT_EQ(after.zeroPairs - before.zeroPairs, c.filled ? lost.size() * kPairs : 0u);
    }
}

// Through the converter: the zeros keep its timing, so a run that lost
// datagrams gives exactly as many samples as one that lost none, and, once
// the filter has forgotten the gap, the very same samples: the tone's phase
// runs on as if nothing had happened.
TEST_F(LossTest, TheConvertersTimingRunsOnAcrossTheFill)
{
    constexpr std::uint32_t kRadioHz = 96'000;
    constexpr std::uint32_t kClientHz = 62'500;
    const SampleFormat format{true, true};
    std::vector<std::int32_t> runs[2];
    for (const bool lossy : {false, true}) {
        std::set<std::uint64_t> lost;
        for (std::uint64_t n = 300; lossy && n < 350; ++n)
            lost.insert(n);
        ASSERT_TRUE(path.openChannel(0, {format, "127.0.0.1", client.port(), kRadioHz, kClientHz}));
        runs[lossy] = stream(800, lost, kRadioHz, 0, format);
    }
    ASSERT_EQ(runs[true].size(), runs[false].size()) << "the lossy run's sample count";
    ASSERT_GT(runs[false].size(), 2u * 100'000);
    // From 100 ms after the gap's end (datagram 350, 87.5 ms at the
    // radio's rate) on, the lossy run is the lossless one.
    const std::size_t from = 2 * static_cast<std::size_t>((350 * kPairs / double(kRadioHz) + 0.1) * kClientHz);
    std::int32_t largest = 0;
    for (std::size_t i = from; i < runs[true].size(); ++i)
        largest = std::max(largest, std::abs(runs[true][i] - runs[false][i]));
    EXPECT_LE(largest, 1) << "after the gap the samples are not the lossless run's";
    // And in the gap the client got silence, not the tone.
    const std::size_t gapMiddle = 2 * static_cast<std::size_t>(325 * kPairs / double(kRadioHz) * kClientHz);
    const auto inGap = test::toComplex(std::span<const std::int32_t>(runs[true]).subspan(gapMiddle - 2000, 4000));
    EXPECT_LT(std::abs(test::toneAmplitude(inGap, kToneHz, kClientHz)), kAmplitude / 1000);
}

TEST_F(LossTest, ARestartIsANewStartAndTheDefaultModeOnlyCounts)
{
    path.relay();
    const DataPath::Counters before = path.counters();
    // In order, then a gap of 4 that is counted; then a restart with numbers
    // from elsewhere, which is not.
    const std::vector<std::uint8_t> numbers = {0, 1, 2, 3, 4, 5, 10, 11, 12};
    std::vector<Datagram> sent;
    const auto send = [&](std::uint8_t number) {
        const std::uint64_t handled = path.counters().datagrams + 1;
        sent.push_back(toneDatagram(sent.size(), number, kRate));
        radio.sendTo(relayPort, sent.back());
        ASSERT_TRUE(test::sleepUntil([&] { return path.counters().datagrams >= handled; }, 2000));
    };
    for (const std::uint8_t number : numbers)
        send(number);
    path.restartNumbering();
    for (const std::uint8_t number : std::vector<std::uint8_t>{200, 201, 202})
        send(number);

    // The packets are the datagrams as they came, one each: nothing added.
    for (std::size_t n = 0; n < sent.size(); ++n) {
        const auto packet = client.receive(1000);
        ASSERT_TRUE(packet.has_value()) << n;
        ASSERT_EQ(packet->size(), sent[n].size() + 2);
        EXPECT_TRUE(std::equal(sent[n].begin() + 2, sent[n].end(), packet->begin() + 4)) << n;
    }
    EXPECT_FALSE(client.receive(200).has_value());
    const DataPath::Counters after = path.counters();
    EXPECT_EQ(after.lostGaps - before.lostGaps, 4u);
    EXPECT_EQ(after.lostPairs - before.lostPairs, 4u * kPairs);
    EXPECT_EQ(after.zeroPairs - before.zeroPairs, 0u);
}

TEST(DataPath, WithoutARadioSocketNothingRuns)
{
    Peers peers;
    DataPath path(
        {{"RadioDataSocket", "not an address", 1, 0}, {"ClientDataSocket", "127.0.0.1", peers.client.port(), 0}});
    EXPECT_FALSE(path.open());
    EXPECT_FALSE(path.isRunning());
    path.relay();
    path.sendToRadio(Datagram{'r', 'r'});
    EXPECT_FALSE(path.openChannel(0, {{true, true}, "127.0.0.1", 0, kRate, kRate}) && path.isRunning());
    path.close();
}

} // namespace
} // namespace ferrolink
