// The connected UDP socket on loopback.
#include "net/UdpSocket.h"

#include "support/UdpPeer.h"

#include <gtest/gtest.h>

namespace ferrolink {
namespace {

using test::Datagram;
using test::UdpPeer;

// Here the settings carry no receive flag, unlike the endpoint's: the socket is only aimed at the
// peer on 127.0.0.1.
UdpSettings settingsFor(const UdpPeer& remote)
{
    return {"TestSocket", "127.0.0.1", remote.port(), 0};
}

TEST(UdpSocket, SendsOneDatagramToTheRemote)
{
    UdpPeer remote;
    UdpSocket socket(settingsFor(remote));
    ASSERT_TRUE(socket.open());
    const Datagram bytes = {'r', 'r', 0x00, 0xFF};
    socket.send(bytes);
    std::uint16_t from = 0;
    const auto got = remote.receive(2000, &from);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, bytes);
    EXPECT_EQ(from, socket.localPort());
}

TEST(UdpSocket, SendToReachesTheRemoteNamedOnly)
{
    UdpPeer first;
    UdpPeer second;
    UdpSocket socket(settingsFor(first));
    const sockaddr_in toSecond = UdpPeer::loopback(second.port());
    // A send before open is dropped; the final check, that the second peer gets nothing past 0x02,
    // covers this datagram as well.
    socket.sendTo(Datagram{0x00}, toSecond); // not open yet: dropped
    ASSERT_TRUE(socket.open());
    socket.send(Datagram{0x01});
    // sendTo reaches the address it is given without changing the connected remote: the send that
    // follows still goes to the first peer.
    socket.sendTo(Datagram{0x02}, toSecond);
    socket.send(Datagram{0x03});
    std::uint16_t from = 0;
    EXPECT_EQ(first.receive(1000), (Datagram{0x01}));
    EXPECT_EQ(second.receive(1000, &from), (Datagram{0x02}));
    EXPECT_EQ(from, socket.localPort());
    EXPECT_EQ(first.receive(1000), (Datagram{0x03}));
    EXPECT_FALSE(second.receive(100).has_value());
}

TEST(UdpSocket, FailedOpenStaysClosedAndDropsSends)
{
    UdpSocket socket({"TestSocket", "not-an-address", 9, 0});
    EXPECT_FALSE(socket.open());
    EXPECT_FALSE(socket.isOpen());
    socket.send(Datagram{1, 2, 3}); // must not crash
    EXPECT_EQ(socket.localPort(), 0);
}

TEST(UdpSocket, Ipv4AddressTakesDottedQuadsOnly)
{
    EXPECT_TRUE(ipv4Address("192.168.2.196", 48247).has_value());
    // The port is stored in network byte order, so ntohs is needed to read back 50.
    EXPECT_EQ(ntohs(ipv4Address("127.0.0.1", 50)->sin_port), 50);
    // Only a complete dotted quad is accepted: an empty string, a host name, three parts, an octet
    // above 255, an IPv6 address and a trailing space each give no address.
    for (const char* bad : {"", "localhost", "192.168.2", "256.1.1.1", "::1", "1.2.3.4 "})
        EXPECT_FALSE(ipv4Address(bad, 1).has_value()) << bad;
}

} // namespace
} // namespace ferrolink
