// The discovery socket on loopback: what arrives, with its source and the
// local address it came in for; an address set lets through only what
// came in for it; answers go to the answer port of the address given.
#include "net/DiscoverySocket.h"

#include "support/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolink {
namespace {

using test::Datagram;
using test::processEventsUntil;

struct Arrival {
    Datagram bytes;
    std::uint32_t source;
    std::uint32_t local;
};

// Sends one datagram from `from` to `to`:port (dotted), then pumps the
// event loop for `ms`; what the socket reported meanwhile.
std::vector<Arrival> deliver(DiscoverySocket& socket, std::vector<Arrival>& seen, const test::UdpPeer& from,
                             const char* to, const Datagram& bytes, int ms = 100)
{
    seen.clear();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(socket.port());
    ::inet_pton(AF_INET, to, &address.sin_addr);
    ::sendto(from.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    processEventsUntil([] { return false; }, ms);
    return seen;
}

TEST(DiscoverySocketTest, ReportsTheLocalAddressAndKeepsToTheOneSet)
{
    test::QtUdpPeer asker;
    const Datagram bytes = {0x38, 0x00, 0x5A, 0xA5, 0x00};
    struct Case {
        const char* name;
        const char* address; // the socket's setting
        const char* to;      // where the datagram goes
        bool reported;
        std::uint32_t local;
    };
    const Case cases[] = {
        {"every interface: 127.0.0.1", "0.0.0.0", "127.0.0.1", true, 0x7F000001},
        {"every interface: another address on lo", "0.0.0.0", "127.0.0.5", true, 0x7F000005},
        {"the address set", "127.0.0.1", "127.0.0.1", true, 0x7F000001},
        {"another address than the one set", "127.0.0.1", "127.0.0.5", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiscoverySocket socket({"DiscoverySocket", c.address, 0, asker.port()});
        ASSERT_TRUE(socket.open());
        std::vector<Arrival> seen;
        socket.requestReceived.connect([&seen](ByteView datagram, std::uint32_t source, std::uint32_t local) {
            seen.push_back({Datagram(datagram.begin(), datagram.end()), source, local});
        });
        const auto got = deliver(socket, seen, asker, c.to, bytes);
        ASSERT_EQ(got.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(got[0].bytes, bytes);
            EXPECT_EQ(got[0].source, 0x7F000001u);
            EXPECT_EQ(got[0].local, c.local);
        }
    }
}

TEST(DiscoverySocketTest, SendsToTheAnswerPortOnly)
{
    test::QtUdpPeer asker;
    test::QtUdpPeer elsewhere;
    DiscoverySocket socket({"DiscoverySocket", "0.0.0.0", 0, asker.port()});
    ASSERT_TRUE(socket.open());
    const Datagram answer(88, 0x01);
    socket.sendTo(0x7F000001, answer);
    EXPECT_EQ(asker.receive(), answer);
    EXPECT_FALSE(elsewhere.receive(50).has_value());
}

// A request's answers, one per control port (16 at most), go out one after
// another: every one arrives, in order.
TEST(DiscoverySocketTest, EveryAnswerOfARequestArrivesInOrder)
{
    test::QtUdpPeer asker;
    DiscoverySocket socket({"DiscoverySocket", "0.0.0.0", 0, asker.port()});
    ASSERT_TRUE(socket.open());
    for (std::uint8_t serial = 1; serial <= 16; ++serial)
        socket.sendTo(0x7F000001, Datagram(88, serial));
    for (std::uint8_t serial = 1; serial <= 16; ++serial)
        EXPECT_EQ(asker.receive(), Datagram(88, serial));
}

TEST(DiscoverySocketTest, AnAddressThatIsNoneSaysSoAndStaysClosed)
{
    testing::internal::CaptureStderr();
    DiscoverySocket socket({"DiscoverySocket", "no address", 0, 48322});
    EXPECT_FALSE(socket.open());
    EXPECT_FALSE(socket.isOpen());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ferrolink: DiscoverySocket"), std::string::npos);
    socket.sendTo(0x7F000001, Datagram(4, 0)); // dropped
}

} // namespace
} // namespace ferrolink
