#include "shell/Application.h"

#include "support/LoopbackEndpoints.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ferrolink {
namespace {

using test::controlBlock;
using test::Datagram;
using test::processEventsUntil;
using test::UdpPeer;

// Ferrolink built on loopback: the radio's two ports and the client's data
// port are plain sockets of the test.
class ApplicationTest : public ::testing::Test, protected test::LoopbackPeers {
protected:
    Endpoints loopbackEndpoints() const { return endpoints(); }
};

TEST_F(ApplicationTest, ConstructionSendsNothingAndStartRunsTheStartSequence)
{
    Application app(loopbackEndpoints());
    EXPECT_FALSE(app.radioDataSocket().isOpen());
    EXPECT_FALSE(app.controlServer().isListening());
    EXPECT_FALSE(radioData.receive(100).has_value());

    app.start();
    EXPECT_TRUE(app.controlServer().isListening());
    std::uint16_t from = 0;
    EXPECT_EQ(radioData.receive(2000, &from), (Datagram{'r', 'r'}));
    EXPECT_EQ(from, app.radioDataSocket().localPort());
    EXPECT_EQ(radioControl.receive(), controlBlock({0xAB, 0xAA, 0x2A, 0x1D}, 0x13));
    EXPECT_TRUE(app.mainWindow().isVisible());
}

TEST_F(ApplicationTest, RelaysTheRadioStreamToTheClient)
{
    Application app(loopbackEndpoints());
    app.start();
    std::uint16_t relayPort = 0;
    ASSERT_TRUE(radioData.receive(2000, &relayPort).has_value()); // "rr"

    for (std::uint8_t i = 1; i <= 24; ++i) {
        Datagram datagram(1442, i);
        radioData.sendTo(relayPort, datagram);
    }
    std::vector<Datagram> packets;
    while (auto packet = clientData.receive(1000)) {
        packets.push_back(*packet);
        if (packets.size() == 25)
            break;
    }
    ASSERT_EQ(packets.size(), 25u);
    for (std::size_t n = 0; n < packets.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(packets[n].size(), 1444u);
        EXPECT_EQ(packets[n][0], 0xA4);
        EXPECT_EQ(packets[n][1], 0x85);
        EXPECT_EQ(packets[n][2] | packets[n][3] << 8, static_cast<int>(n + 1));
        EXPECT_EQ(packets[n][4], n < 24 ? n + 1 : 24);
    }
}

// A quarter of a second in which the main thread does nothing, while the
// radio streams at its top rate of 4,000 datagrams a second: the socket's
// receive buffer must hold the backlog.
TEST_F(ApplicationTest, LosesNothingWhileTheMainThreadStalls)
{
    Application app(loopbackEndpoints());
    app.start();
    std::uint16_t relayPort = 0;
    ASSERT_TRUE(radioData.receive(2000, &relayPort).has_value());
    if (app.radioDataSocket().receiveBufferBytes() / 2 < Application::kRadioDataReceiveBuffer)
        GTEST_SKIP() << "the kernel capped the receive buffer at "
                     << app.radioDataSocket().receiveBufferBytes() << " bytes (no CAP_NET_ADMIN here)";

    int bigClient = 8 * 1024 * 1024;
    ::setsockopt(clientData.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &bigClient, sizeof bigClient);

    constexpr int kDatagrams = 1200; // 300 ms at 4,000/s
    std::thread radio([&] {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kDatagrams; ++i) {
            std::this_thread::sleep_until(begin + std::chrono::microseconds(250 * i));
            Datagram datagram(1442, 0);
            datagram[2] = static_cast<std::uint8_t>(i);
            datagram[3] = static_cast<std::uint8_t>(i >> 8);
            radioData.sendTo(relayPort, datagram);
        }
    });
    // Stall the main thread for 250 ms right away.
    QThread::msleep(250);
    radio.join();

    const int expectedPackets = kDatagrams + kDatagrams / 24;
    int packets = 0;
    int nextIndex = 0;
    int outOfOrder = 0;
    while (packets < expectedPackets) {
        const auto packet = clientData.receive(1000);
        if (!packet)
            break;
        ++packets;
        const int index = (*packet)[4] | (*packet)[5] << 8;
        if (index == nextIndex)
            ++nextIndex;
        else if (index != nextIndex - 1) // the doubled 24th repeats its index
            ++outOfOrder;
    }
    EXPECT_EQ(packets, expectedPackets);
    EXPECT_EQ(nextIndex, kDatagrams);
    EXPECT_EQ(outOfOrder, 0);
}

TEST_F(ApplicationTest, ClosingTheMainWindowSendsStopOnce)
{
    Application app(loopbackEndpoints());
    app.start();
    ASSERT_EQ(radioData.receive(), (Datagram{'r', 'r'}));
    app.mainWindow().close();
    EXPECT_EQ(radioData.receive(), (Datagram{'s', 's'}));
    EXPECT_FALSE(radioData.receive(200).has_value());
}

// Work already pending when the window closes: radio datagrams waiting to
// be relayed, a frequency request waiting to be read, a running
// announcement. None of it may send anything once "ss" is out.
TEST_F(ApplicationTest, NothingIsSentAfterStopEvenWithWorkPending)
{
    Application app(loopbackEndpoints());
    app.start();
    std::uint16_t relayPort = 0;
    ASSERT_TRUE(radioData.receive(2000, &relayPort).has_value()); // "rr"
    ASSERT_TRUE(radioControl.receive().has_value());             // the start block

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in control = UdpPeer::loopback(app.controlServer().port());
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&control), sizeof control), 0);
    ASSERT_TRUE(processEventsUntil([&] { return app.controlServer().clientCount() == 1; }));

    for (std::uint8_t i = 0; i < 10; ++i)
        radioData.sendTo(relayPort, Datagram(1442, i));
    const Datagram request = {0x0A, 0x00, 0x20, 0x00, 0x00, 0xC0, 0x56, 0x6C, 0x00, 0x00};
    ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::uint8_t buffer[4096];
    while (::recv(client, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    } // what came before the close does not count

    app.mainWindow().close();
    EXPECT_EQ(radioData.receive(), (Datagram{'s', 's'}));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) // past the next announcement tick
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(radioData.receive(0).has_value()) << "a datagram toward the radio after \"ss\"";
    EXPECT_FALSE(radioControl.receive(0).has_value()) << "a control block after \"ss\"";
    EXPECT_FALSE(clientData.receive(0).has_value()) << "a relayed packet after \"ss\"";
    EXPECT_LE(::recv(client, buffer, sizeof buffer, MSG_DONTWAIT), 0) << "bytes to the client after \"ss\"";
    ::close(client);
}

TEST_F(ApplicationTest, RateDisplayShowsPacketsOfTheLastSecond)
{
    Application app(loopbackEndpoints());
    app.start();
    std::uint16_t relayPort = 0;
    ASSERT_TRUE(radioData.receive(2000, &relayPort).has_value());
    EXPECT_TRUE(app.mainWindow().rateDisplay()->text().isEmpty());

    for (int i = 0; i < 24; ++i)
        radioData.sendTo(relayPort, Datagram(1442, 0));
    ASSERT_TRUE(processEventsUntil([&] { return app.rateMeter().tally() == 25; }));
    ASSERT_TRUE(processEventsUntil([&] { return !app.mainWindow().rateDisplay()->text().isEmpty(); }, 2500));
    EXPECT_EQ(app.mainWindow().rateDisplay()->text(), QStringLiteral("6000"));
    ASSERT_TRUE(processEventsUntil([&] { return app.mainWindow().rateDisplay()->text() == "0"; }, 2500));
}

} // namespace
} // namespace ferrolink
