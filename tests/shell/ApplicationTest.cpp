#include "shell/Application.h"

#include "base/Log.h"
#include "shell/InfoWindow.h"
#include "support/LoopbackEndpoints.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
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
    Application app(ControlMode::Announcing, loopbackEndpoints());
    EXPECT_FALSE(app.dataPath().isRunning());
    EXPECT_FALSE(app.controlServer().isListening());
    EXPECT_FALSE(radioData.receive(100).has_value());

    app.start();
    EXPECT_TRUE(app.controlServer().isListening());
    std::uint16_t from = 0;
    EXPECT_EQ(radioData.receive(2000, &from), (Datagram{'r', 'r'}));
    EXPECT_EQ(from, app.dataPath().radioLocalPort());
    EXPECT_EQ(radioControl.receive(), controlBlock({0xAB, 0xAA, 0x2A, 0x1D}, 0x13));
    EXPECT_TRUE(app.mainWindow().isVisible());
}

// Headless, in both modes: not one widget, the start the window would have
// made (the 100 kHz block at 14 MHz, the control port, and in the default
// mode "rr"; the answering mode sends it only when a client runs), and a
// stop signal shuts down as closing the window does: "ss" once, sockets
// closed.
TEST_F(ApplicationTest, HeadlessBuildsNoWidgetStartsAsTheWindowDoesAndStopsOnASignal)
{
    for (const ControlMode mode : {ControlMode::Announcing, ControlMode::Answering}) {
        SCOPED_TRACE(mode == ControlMode::Answering ? "answering" : "announcing");
        const qsizetype widgetsBefore = QApplication::allWidgets().size();
        Application app(mode, loopbackEndpoints(), Presentation::Headless);
        EXPECT_FALSE(app.hasWindows());
        app.start();
        EXPECT_EQ(QApplication::allWidgets().size(), widgetsBefore);
        EXPECT_TRUE(app.controlServer().isListening());
        if (mode == ControlMode::Announcing) {
            EXPECT_EQ(radioData.receive(), (Datagram{'r', 'r'}));
        }
        EXPECT_EQ(radioControl.receive(), controlBlock({0xAB, 0xAA, 0x2A, 0x1D}, 0x13));
        EXPECT_FALSE(radioControl.receive(100).has_value());
        EXPECT_FALSE(radioData.receive(0).has_value());

        ASSERT_EQ(std::raise(SIGTERM), 0);
        EXPECT_TRUE(processEventsUntil([&] { return !app.controlServer().isListening(); }));
        EXPECT_FALSE(app.dataPath().isRunning());
        EXPECT_EQ(radioData.receive(), (Datagram{'s', 's'}));
        ASSERT_EQ(std::raise(SIGTERM), 0); // a second signal changes nothing
        QCoreApplication::processEvents();
        EXPECT_FALSE(radioData.receive(200).has_value());
        EXPECT_FALSE(radioControl.receive(0).has_value());
    }
}

TEST_F(ApplicationTest, RelaysTheRadioStreamToTheClient)
{
    Application app(ControlMode::Announcing, loopbackEndpoints());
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

// The event loop held for a whole second (a slow paint, a dragged window)
// while the radio streams at 4,000 datagrams a second: the stream has a
// thread of its own and loses nothing. The client's side is read on a
// thread of the test, with a receive buffer that rides over its own
// scheduling on a busy machine.
TEST_F(ApplicationTest, LosesNothingWhileTheEventLoopIsHeldForASecond)
{
    Application app(ControlMode::Announcing, loopbackEndpoints());
    app.start();
    std::uint16_t relayPort = 0;
    ASSERT_TRUE(radioData.receive(2000, &relayPort).has_value());
    const int clientBuffer = 8 * 1024 * 1024;
    if (::setsockopt(clientData.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &clientBuffer, sizeof clientBuffer) != 0)
        ::setsockopt(clientData.fd(), SOL_SOCKET, SO_RCVBUF, &clientBuffer, sizeof clientBuffer);

    constexpr int kDatagrams = 5000; // 1.25 s at 4,000/s
    const int expectedPackets = kDatagrams + kDatagrams / 24;
    int packets = 0;
    int nextIndex = 0;
    int outOfOrder = 0;
    std::thread client([&] {
        std::uint8_t buffer[2048];
        while (packets < expectedPackets) {
            pollfd waiting{clientData.fd(), POLLIN, 0};
            if (::poll(&waiting, 1, 2000) <= 0)
                break;
            if (::recv(clientData.fd(), buffer, sizeof buffer, 0) < 6)
                continue;
            ++packets;
            const int index = buffer[4] | buffer[5] << 8;
            if (index == nextIndex)
                ++nextIndex;
            else if (index != nextIndex - 1) // the doubled 24th repeats its index
                ++outOfOrder;
        }
    });
    std::thread radio([&] {
        const auto begin = std::chrono::steady_clock::now();
        Datagram datagram(1442, 0);
        for (int i = 0; i < kDatagrams; ++i) {
            std::this_thread::sleep_until(begin + std::chrono::microseconds(250 * i));
            datagram[2] = static_cast<std::uint8_t>(i);
            datagram[3] = static_cast<std::uint8_t>(i >> 8);
            radioData.sendTo(relayPort, datagram);
        }
    });
    QThread::msleep(1000); // the event loop held
    radio.join();
    client.join();
    EXPECT_EQ(packets, expectedPackets);
    EXPECT_EQ(nextIndex, kDatagrams);
    EXPECT_EQ(outOfOrder, 0);
}

// The default mode relays what comes, as ever, and tells what did not: a
// warning on the log as loss begins, the total since start in the Info
// window (the main window keeps its look).
TEST_F(ApplicationTest, LossFromTheRadioIsLoggedAndShownInTheInfoWindow)
{
    Application app(ControlMode::Announcing, loopbackEndpoints());
    app.start();
    std::uint16_t relayPort = 0;
    ASSERT_TRUE(radioData.receive(2000, &relayPort).has_value()); // "rr"
    const StaticLabel* shown = app.mainWindow().infoWindow().lossLabel();
    EXPECT_TRUE(processEventsUntil([&] { return shown->text() == "Lost from the radio: none"; }, 2500))
        << shown->text().toStdString();
    Log::instance().flush(); // nothing left over from earlier tests

    testing::internal::CaptureStderr();
    const std::vector<int> numbers = {250, 251, 252, 253, 254, 255, 2, 3}; // 0 and 1 lost
    Datagram datagram(1442, 0x5A);
    for (const int number : numbers) {
        datagram[0] = static_cast<std::uint8_t>(number);
        radioData.sendTo(relayPort, datagram);
    }
    for (std::size_t n = 0; n < numbers.size(); ++n) {
        const auto packet = clientData.receive(1000);
        ASSERT_TRUE(packet.has_value()) << n;
        EXPECT_EQ(packet->size(), 1444u);
        EXPECT_EQ(packet->at(2) | packet->at(3) << 8, static_cast<int>(n + 1)) << "numbered as ever";
    }
    EXPECT_FALSE(clientData.receive(200).has_value()) << "nothing in place of the lost ones";
    EXPECT_TRUE(processEventsUntil([&] { return shown->text() == "Lost from the radio: 2 datagrams (5.0 ms)"; }, 2500))
        << shown->text().toStdString();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("ferrolink: lost 2 datagrams from the radio (5.0 ms): gaps in the radio's numbering\n"),
              std::string::npos)
        << said;
    EXPECT_TRUE(app.mainWindow().statusLine()->text().isEmpty());
}

// Loss in the last moment before the end, between two ticks, still reaches
// the log: the close reads the counters once more before the log's last
// summaries.
TEST_F(ApplicationTest, LossJustBeforeTheCloseIsStillTold)
{
    Application app(ControlMode::Announcing, loopbackEndpoints());
    app.start();
    std::uint16_t relayPort = 0;
    ASSERT_TRUE(radioData.receive(2000, &relayPort).has_value()); // "rr"
    const StaticLabel* shown = app.mainWindow().infoWindow().lossLabel();
    // Just after a tick: the next is a second away.
    ASSERT_TRUE(processEventsUntil([&] { return !shown->text().isEmpty(); }, 2500));
    Log::instance().flush(); // nothing left over from earlier tests

    testing::internal::CaptureStderr();
    Datagram datagram(1442, 0);
    for (const int number : {0, 1, 2, 3, 4, 5, 9}) { // 6 to 8 lost
        datagram[0] = static_cast<std::uint8_t>(number);
        radioData.sendTo(relayPort, datagram);
    }
    ASSERT_TRUE(processEventsUntil([&] { return app.dataPath().counters().lostGaps == 3; }, 500));
    const QString before = shown->text();
    app.mainWindow().close();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(before, "Lost from the radio: none") << "a tick came between: the test shows nothing";
    EXPECT_NE(said.find("ferrolink: lost 3 datagrams from the radio (7.5 ms): gaps in the radio's numbering\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("ferrolink: lost 3 datagrams from the radio (7.5 ms) in the last 1 s: gaps in the radio's "
                        "numbering\n"),
              std::string::npos)
        << said;
}

TEST_F(ApplicationTest, ClosingTheMainWindowSendsStopOnce)
{
    Application app(ControlMode::Announcing, loopbackEndpoints());
    app.start();
    ASSERT_EQ(radioData.receive(), (Datagram{'r', 'r'}));
    app.mainWindow().close();
    EXPECT_EQ(radioData.receive(), (Datagram{'s', 's'}));
    EXPECT_FALSE(radioData.receive(200).has_value());
}

// The kernel's arrival time of each datagram waiting at a peer, in
// nanoseconds, in arrival order (SO_TIMESTAMPNS must be on).
std::vector<std::int64_t> arrivalTimes(int fd)
{
    std::vector<std::int64_t> times;
    std::uint8_t data[2048];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    for (;;) {
        iovec vector{data, sizeof data};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(fd, &message, MSG_DONTWAIT) < 0)
            return times;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                times.push_back(std::int64_t{stamp.tv_sec} * 1'000'000'000 + stamp.tv_nsec);
            }
        }
    }
}

// Work under way when the window closes: the radio streaming, a frequency
// request waiting to be read, a running announcement. None of it may send
// anything once "ss" is out: every relayed packet reaches the client before
// "ss" reaches the radio, by the kernel's clock.
TEST_F(ApplicationTest, NothingIsSentAfterStopEvenWithWorkPending)
{
    Application app(ControlMode::Announcing, loopbackEndpoints());
    app.start();
    std::uint16_t relayPort = 0;
    ASSERT_TRUE(radioData.receive(2000, &relayPort).has_value()); // "rr"
    ASSERT_TRUE(radioControl.receive().has_value());              // the start block
    const int on = 1;
    ::setsockopt(radioData.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    ::setsockopt(clientData.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in control = UdpPeer::loopback(app.controlServer().port());
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&control), sizeof control), 0);
    ASSERT_TRUE(processEventsUntil([&] { return app.controlServer().clientCount() == 1; }));

    // The radio streams until the window has closed (radioData is read
    // only afterwards).
    std::atomic<bool> streaming{true};
    std::thread radio([&] {
        const Datagram datagram(1442, 0x33);
        for (int i = 0; i < 100'000 && streaming; ++i) {
            radioData.sendTo(relayPort, datagram);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    ASSERT_TRUE(processEventsUntil([&] { return app.dataPath().counters().packets > 10; }));
    const Datagram request = {0x0A, 0x00, 0x20, 0x00, 0x00, 0xC0, 0x56, 0x6C, 0x00, 0x00};
    ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::uint8_t buffer[4096];
    while (::recv(client, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    } // what came before the close does not count

    app.mainWindow().close();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) // past the next announcement tick
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    streaming = false;
    radio.join();

    const std::vector<std::int64_t> atRadio = arrivalTimes(radioData.fd());
    const std::vector<std::int64_t> atClient = arrivalTimes(clientData.fd());
    ASSERT_EQ(atRadio.size(), 1u) << "\"ss\" and nothing else toward the radio";
    ASSERT_FALSE(atClient.empty()) << "the stream was not relayed before the close";
    EXPECT_LT(atClient.back(), atRadio.front()) << "a relayed packet after \"ss\"";
    EXPECT_FALSE(radioControl.receive(0).has_value()) << "a control block after \"ss\"";
    EXPECT_LE(::recv(client, buffer, sizeof buffer, MSG_DONTWAIT), 0) << "bytes to the client after \"ss\"";
    ::close(client);
}

TEST_F(ApplicationTest, RateDisplayShowsPacketsOfTheLastSecond)
{
    Application app(ControlMode::Announcing, loopbackEndpoints());
    app.start();
    std::uint16_t relayPort = 0;
    ASSERT_TRUE(radioData.receive(2000, &relayPort).has_value());
    EXPECT_TRUE(app.mainWindow().rateDisplay()->text().isEmpty());

    for (int i = 0; i < 24; ++i)
        radioData.sendTo(relayPort, Datagram(1442, 0));
    ASSERT_TRUE(processEventsUntil([&] { return app.dataPath().counters().packets == 25; }));
    ASSERT_TRUE(processEventsUntil([&] { return !app.mainWindow().rateDisplay()->text().isEmpty(); }, 2500));
    EXPECT_EQ(app.mainWindow().rateDisplay()->text(), QStringLiteral("6000"));
    ASSERT_TRUE(processEventsUntil([&] { return app.mainWindow().rateDisplay()->text() == "0"; }, 2500));
}

} // namespace
} // namespace ferrolink
