/*
 * Drives UdpEndpoint against a plain loopback peer. Datagrams from the remote come through
 * datagramReceived as whole byte copies in the order they were sent, and empty ones are skipped.
 * Datagrams from any other sender are not reported, and sends reach the remote from the endpoint's
 * own port. After open, retarget moves later sends to a new remote. Arrivals are reported only
 * while processEventsUntil pumps the event loop.
 */
#include "net/UdpEndpoint.h"

#include "support/LoopbackPeer.h"

#include <gtest/gtest.h>

namespace ferrolink {
namespace {

using test::Datagram;
using test::UdpPeer;

struct Received {
    std::vector<Datagram> datagrams;
};

UdpSettings settingsFor(const UdpPeer& remote, bool receive = true)
{
    return {"TestSocket", "127.0.0.1", remote.port(), receive, 0};
}

TEST(UdpEndpoint, ReadsEveryDatagramWholeInOrderAndSkipsEmptyOnes)
{
    UdpPeer remote;
    UdpEndpoint endpoint(settingsFor(remote));
    Received received;
    endpoint.datagramReceived.connect([&](ByteView d) { received.datagrams.emplace_back(d.begin(), d.end()); });
    ASSERT_TRUE(endpoint.open());

    // The empty datagram is second, so the expected copies skip it: received[1] must equal
    // sent[2]. The 60000-byte datagram shows that large datagrams arrive whole.
    const std::vector<Datagram> sent = {Datagram{0x01}, Datagram{}, Datagram(1442, 0x5A), Datagram(60000, 0xC3),
                                        Datagram{0x00, 0x00, 0x07}};
    for (const Datagram& d : sent)
        remote.sendTo(endpoint.localPort(), d);

    ASSERT_TRUE(test::processEventsUntil([&] { return received.datagrams.size() >= 4; }));
    // Waiting for four and then requiring exactly four shows that the empty datagram was never
    // reported.
    ASSERT_EQ(received.datagrams.size(), 4u);
    EXPECT_EQ(received.datagrams[0], sent[0]);
    EXPECT_EQ(received.datagrams[1], sent[2]);
    EXPECT_EQ(received.datagrams[2], sent[3]);
    EXPECT_EQ(received.datagrams[3], sent[4]);
}

TEST(UdpEndpoint, ConnectedSocketIgnoresForeignSenders)
{
    UdpPeer remote;
    UdpPeer stranger;
    UdpEndpoint endpoint(settingsFor(remote));
    std::vector<Datagram> received;
    endpoint.datagramReceived.connect([&](ByteView d) { received.emplace_back(d.begin(), d.end()); });
    ASSERT_TRUE(endpoint.open());

    stranger.sendTo(endpoint.localPort(), Datagram{0xEE, 0xEE});
    remote.sendTo(endpoint.localPort(), Datagram{0x11, 0x22});

    ASSERT_TRUE(test::processEventsUntil([&] { return !received.empty(); }));
    // The loop runs 100 ms longer after the first arrival, so a stranger datagram that is
    // delivered late would still be counted before the size check.
    test::processEventsUntil([] { return false; }, 100);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (Datagram{0x11, 0x22}));
}

TEST(UdpEndpoint, SendsOneDatagramToTheRemote)
{
    UdpPeer remote;
    UdpEndpoint endpoint(settingsFor(remote, false));
    ASSERT_TRUE(endpoint.open());
    const Datagram bytes = {'r', 'r', 0x00, 0xFF};
    endpoint.send(bytes);
    std::uint16_t from = 0;
    // The sender port filled in here must equal the endpoint's local port, which shows the send
    // went out from the bound socket.
    const auto got = remote.receive(2000, &from);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, bytes);
    EXPECT_EQ(from, endpoint.localPort());
}

TEST(UdpEndpoint, RetargetSendsToTheNewRemoteOnly)
{
    UdpPeer first;
    UdpPeer second;
    UdpEndpoint endpoint(settingsFor(first, false));
    EXPECT_FALSE(endpoint.retarget("127.0.0.1", second.port())); // not open yet
    ASSERT_TRUE(endpoint.open());
    // A failed retarget keeps the old remote: the 0x01 sent next still reaches the first peer.
    EXPECT_FALSE(endpoint.retarget("not an address", second.port()));
    endpoint.send(Datagram{0x01});
    ASSERT_TRUE(endpoint.retarget("127.0.0.1", second.port()));
    endpoint.send(Datagram{0x02});
    EXPECT_EQ(first.receive(1000), (Datagram{0x01}));
    EXPECT_EQ(second.receive(1000), (Datagram{0x02}));
    // After the retarget, nothing more arrives at the first peer.
    EXPECT_FALSE(first.receive(100).has_value());
}

TEST(UdpEndpoint, FailedOpenStaysClosedAndDropsSends)
{
    UdpEndpoint endpoint({"TestSocket", "not-an-address", 9, true, 0});
    EXPECT_FALSE(endpoint.open());
    EXPECT_FALSE(endpoint.isOpen());
    endpoint.send(Datagram{1, 2, 3}); // must not crash
    EXPECT_EQ(endpoint.localPort(), 0);
}

} // namespace
} // namespace ferrolink
