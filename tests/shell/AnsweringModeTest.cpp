// Application in the answering mode on loopback: replies per client, the
// radio tuned and its rate chosen by a client, the window following, the
// stream re-packed for the client that ran it, the radio streaming only
// while a client runs and asked again when it sends nothing, discovery.
#include "shell/Application.h"

#include "support/LoopbackEndpoints.h"

#include "base/Log.h"
#include "shell/InfoWindow.h"

#include <QElapsedTimer>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <poll.h>
#include <sstream>
#include <thread>

namespace ferrolink {
namespace {

using test::controlBlock;
using test::Datagram;
using test::processEventsUntil;

// A blocking-free TCP client of the control port.
class Client {
public:
    explicit Client(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in to = test::UdpPeer::loopback(port);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }
    void send(const Datagram& bytes) const { (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Pumps the event loop until `count` bytes have come (or the time is up).
    Datagram read(std::size_t count, int timeoutMs = 2000)
    {
        Datagram got;
        processEventsUntil(
            [&] {
                std::uint8_t buffer[4096];
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    got.insert(got.end(), buffer, buffer + n);
                return got.size() >= count;
            },
            timeoutMs);
        return got;
    }

    bool closedByServer(int timeoutMs = 2000)
    {
        return processEventsUntil(
            [&] {
                std::uint8_t buffer[4096];
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
                return n == 0 || (n < 0 && errno == ECONNRESET);
            },
            timeoutMs);
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

Datagram bytes(std::initializer_list<std::uint8_t> list)
{
    return Datagram(list);
}

class AnsweringModeTest : public ::testing::Test, protected test::LoopbackPeers {
protected:
    void SetUp() override
    {
        m_app = std::make_unique<Application>(ControlMode::Answering, endpoints());
        m_app->start();
        ASSERT_TRUE(radioControl.receive().has_value()); // start-up block
        m_relayPort = m_app->dataPath().radioLocalPort();
    }

    bool marked(RateChoice choice) const { return m_app->mainWindow().rateButton(choice)->isChecked(); }

    // 0x00C5 naming the test's client data socket (the address is ignored).
    Datagram aimAtClientData() const
    {
        const std::uint16_t port = clientData.port();
        return {0x0A,
                0x00,
                0xC5,
                0x00,
                9,
                9,
                9,
                9,
                static_cast<std::uint8_t>(port & 0xFF),
                static_cast<std::uint8_t>(port >> 8)};
    }

    std::unique_ptr<Application> m_app;
    std::uint16_t m_relayPort = 0;
};

TEST_F(AnsweringModeTest, RepliesGoToTheAskerOnly)
{
    Client first(m_app->controlServer().port());
    Client second(m_app->controlServer().port());
    ASSERT_TRUE(first.connected() && second.connected());
    ASSERT_TRUE(processEventsUntil([&] { return m_app->clientSessions().count() == 2; }));

    second.send(bytes({0x04, 0x20, 0x09, 0x00}));
    EXPECT_EQ(second.read(8), bytes({0x08, 0x00, 0x09, 0x00, 0x53, 0x44, 0x52, 0x03}));
    EXPECT_TRUE(first.read(1, 200).empty()); // nothing unsolicited, nothing of the other's
}

TEST_F(AnsweringModeTest, TuneAndRateFromAClientReachRadioAndWindow)
{
    Client client(m_app->controlServer().port());
    ASSERT_TRUE(client.connected());
    // 7,100,000 Hz on channel 0, then 48,000 samples/s (code 39, the 50 kHz
    // choice), then 250,000 (served exactly, from 384,000, code 4, none of
    // the window's choices).
    client.send(bytes({0x0A, 0x00, 0x20, 0x00, 0x00, 0x60, 0x56, 0x6C, 0x00, 0x00}));
    EXPECT_EQ(client.read(10).size(), 10u);
    EXPECT_EQ(radioControl.receive(), controlBlock({0xAB, 0xAA, 0xCA, 0x0E}, 19));
    EXPECT_EQ(m_app->mainWindow().frequencyDisplay()->text().toStdString(), "7100000");

    client.send(bytes({0x09, 0x00, 0xB8, 0x00, 0x00, 0x80, 0xBB, 0x00, 0x00}));
    EXPECT_EQ(client.read(9), bytes({0x09, 0x00, 0xB8, 0x00, 0x00, 0x80, 0xBB, 0x00, 0x00}));
    EXPECT_EQ(radioControl.receive(), controlBlock({0xAB, 0xAA, 0xCA, 0x0E}, 39)); // frequency kept
    EXPECT_TRUE(marked(RateChoice::Rate50kHz));

    client.send(bytes({0x09, 0x00, 0xB8, 0x00, 0x00, 0x90, 0xD0, 0x03, 0x00}));
    EXPECT_EQ(client.read(9), bytes({0x09, 0x00, 0xB8, 0x00, 0x00, 0x90, 0xD0, 0x03, 0x00}));
    EXPECT_EQ(radioControl.receive(), controlBlock({0xAB, 0xAA, 0xCA, 0x0E}, 4));
    EXPECT_FALSE(marked(RateChoice::Rate50kHz) || marked(RateChoice::Rate100kHz) || marked(RateChoice::Rate200kHz));

    // A click still works as in the default mode (back to 14 MHz); the
    // client keeps the rate it set, and reads that back.
    m_app->mainWindow().chooseRate(RateChoice::Rate200kHz);
    EXPECT_EQ(radioControl.receive(), controlBlock({0xAB, 0xAA, 0x2A, 0x1D}, 9));
    client.send(bytes({0x05, 0x20, 0xB8, 0x00, 0x00}));
    EXPECT_EQ(client.read(9), bytes({0x09, 0x00, 0xB8, 0x00, 0x00, 0x90, 0xD0, 0x03, 0x00}));
}

// A client at a rate the radio does not have gets exactly that rate: the
// radio is set to the rate above it when the client runs (another client
// may have moved it), the stream is resampled, and the window shows the
// client's samples per second.
TEST_F(AnsweringModeTest, AClientGetsTheRateItAskedFor)
{
    Client client(m_app->controlServer().port());
    ASSERT_TRUE(client.connected());
    client.send(bytes({0x09, 0x00, 0xB8, 0x00, 0x00, 0x24, 0xF4, 0x00, 0x00})); // 62,500: from 96,000
    EXPECT_EQ(client.read(9), bytes({0x09, 0x00, 0xB8, 0x00, 0x00, 0x24, 0xF4, 0x00, 0x00}));
    EXPECT_EQ(radioControl.receive(), controlBlock({0xAB, 0xAA, 0x2A, 0x1D}, 19));
    m_app->mainWindow().chooseRate(RateChoice::Rate50kHz); // the radio moves to 48,000
    EXPECT_EQ(radioControl.receive(), controlBlock({0xAB, 0xAA, 0x2A, 0x1D}, 39));

    client.send(aimAtClientData());
    client.send(bytes({0x08, 0x00, 0x18, 0x00, 0x80, 0x02, 0x00, 0x00})); // run, 16-bit, large
    EXPECT_EQ(client.read(18).size(), 18u);
    EXPECT_EQ(radioControl.receive(), controlBlock({0xAB, 0xAA, 0x2A, 0x1D}, 19)); // back to 96,000
    EXPECT_TRUE(marked(RateChoice::Rate100kHz));

    // A second of the radio's 96,000 pairs makes 62,500 pairs, less the
    // filter's delay: some 240 packets of 256, numbered from 0 on.
    std::thread radio([this] {
        for (int i = 0; i < 400; ++i) {
            radioData.sendTo(m_relayPort, Datagram(1442, 0));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    int packets = 0;
    while (const auto packet = clientData.receive(500)) {
        ASSERT_EQ(packet->size(), 1028u);
        EXPECT_EQ((*packet)[2] | (*packet)[3] << 8, packets);
        ++packets;
    }
    radio.join();
    EXPECT_GE(packets, 230);
    EXPECT_LE(packets, 245);
    EXPECT_TRUE(processEventsUntil(
        [&] { return m_app->dataPath().counters().pairs == 256u * static_cast<unsigned>(packets); }));
}

TEST_F(AnsweringModeTest, StreamGoesToTheRunningClientInItsFormat)
{
    Client client(m_app->controlServer().port());
    ASSERT_TRUE(client.connected());
    client.send(aimAtClientData());
    client.send(bytes({0x08, 0x00, 0x18, 0x00, 0x80, 0x02, 0x00, 0x00})); // run, 16-bit, large
    EXPECT_EQ(client.read(18).size(), 18u);
    EXPECT_EQ(radioData.receive(), (Datagram{'r', 'r'}));

    // Two radio datagrams of 240 pairs: one 256-pair packet, 224 pairs wait.
    for (std::uint8_t i = 0; i < 2; ++i) {
        Datagram datagram(1442, static_cast<std::uint8_t>(0x10 + i));
        radioData.sendTo(m_relayPort, datagram);
    }
    const auto packet = clientData.receive(2000);
    ASSERT_TRUE(packet.has_value());
    ASSERT_EQ(packet->size(), 1028u);
    EXPECT_EQ((Datagram(packet->begin(), packet->begin() + 6)), bytes({0x04, 0x84, 0x00, 0x00, 0x10, 0x10}));
    EXPECT_EQ(packet->back(), 0x11); // pair 256 came from the second datagram
    EXPECT_FALSE(clientData.receive(100).has_value());

    client.send(bytes({0x08, 0x00, 0x18, 0x00, 0x80, 0x01, 0x00, 0x00})); // stop
    EXPECT_EQ(client.read(8).size(), 8u);
    for (int i = 0; i < 3; ++i)
        radioData.sendTo(m_relayPort, Datagram(1442, 0x20));
    EXPECT_FALSE(clientData.receive(300).has_value());
}

const Datagram kRun = bytes({0x08, 0x00, 0x18, 0x00, 0x80, 0x02, 0x00, 0x00});
const Datagram kStop = bytes({0x08, 0x00, 0x18, 0x00, 0x80, 0x01, 0x00, 0x00});
const Datagram kRr = {'r', 'r'};
const Datagram kSs = {'s', 's'};

// "rr" once per stream, when a client runs; "ss" when the stream ends,
// however it ends; nothing at start.
TEST_F(AnsweringModeTest, TheRadioStreamsOnlyWhileAClientRuns)
{
    EXPECT_FALSE(radioData.receive(300).has_value()) << "no \"rr\" at start";
    Client first(m_app->controlServer().port());
    Client second(m_app->controlServer().port());
    ASSERT_TRUE(first.connected() && second.connected());

    // Its frequency goes to the radio before its run does.
    first.send(bytes({0x0A, 0x00, 0x20, 0x00, 0x00, 0x60, 0x56, 0x6C, 0x00, 0x00}));
    first.send(kRun);
    EXPECT_EQ(first.read(18).size(), 18u);
    EXPECT_EQ(radioControl.receive(), controlBlock({0xAB, 0xAA, 0xCA, 0x0E}, 19));
    EXPECT_EQ(radioData.receive(), kRr);
    // The window's rates would move the radio under a stream: not now.
    EXPECT_FALSE(m_app->mainWindow().rateButton(RateChoice::Rate200kHz)->isEnabled());

    // The next datagram must be the "ss" of the first client's stop: an
    // "rr" for the second one's run or an "ss" for its stop would come
    // first. (The radio is silent here, so the test stays well within a
    // second.)
    second.send(kRun); // the address and port the first one's stream takes: refused
    EXPECT_EQ(second.read(8), bytes({0x08, 0x00, 0x18, 0x00, 0x80, 0x01, 0x00, 0x00}));
    second.send(kStop); // it does not run: nothing to end
    EXPECT_EQ(second.read(8), kStop);
    first.send(kStop);
    EXPECT_EQ(first.read(8), kStop);
    EXPECT_EQ(radioData.receive(), kSs);
    EXPECT_TRUE(m_app->mainWindow().rateButton(RateChoice::Rate200kHz)->isEnabled());
    first.send(kStop);
    EXPECT_EQ(first.read(8), kStop);
    EXPECT_FALSE(radioData.receive(200).has_value()) << "one \"ss\" per stream";

    first.send(kRun);
    EXPECT_EQ(first.read(8), kRun);
    EXPECT_EQ(radioData.receive(), kRr);
    ::shutdown(first.fd(), SHUT_RDWR); // its disconnect ends the stream
    EXPECT_EQ(radioData.receive(), kSs);

    m_app->mainWindow().close(); // "ss" at close as ever
    EXPECT_EQ(radioData.receive(), kSs);
    EXPECT_FALSE(radioData.receive(200).has_value());
}

// A radio that sends nothing while a client runs (switched on late, or
// restarted) gets the block in force and "rr" again each second, until its
// data comes; one line when it goes quiet, one when it is back.
TEST_F(AnsweringModeTest, ASilentRadioIsAskedAgainEachSecond)
{
    Client client(m_app->controlServer().port());
    ASSERT_TRUE(client.connected());
    testing::internal::CaptureStderr();
    client.send(bytes({0x0A, 0x00, 0x20, 0x00, 0x00, 0x60, 0x56, 0x6C, 0x00, 0x00}));
    client.send(kRun);
    EXPECT_EQ(client.read(18).size(), 18u);
    const Datagram block = controlBlock({0xAB, 0xAA, 0xCA, 0x0E}, 19);
    ASSERT_EQ(radioControl.receive(), block);
    ASSERT_EQ(radioData.receive(), kRr);

    // Between one and two ticks of silence, then each tick.
    QElapsedTimer clock;
    clock.start();
    for (int retry = 0; retry < 2; ++retry) {
        SCOPED_TRACE(retry);
        EXPECT_EQ(radioControl.receive(2500), block);
        EXPECT_EQ(radioData.receive(100), kRr);
    }
    EXPECT_GT(clock.elapsed(), 900);

    // The radio answers and streams on: its data is back, the retries stop.
    const Datagram datagram(1442, 0x01);
    QElapsedTimer streaming;
    streaming.start();
    qint64 sent = -20;
    processEventsUntil(
        [&] {
            if (streaming.elapsed() - sent >= 20) {
                sent = streaming.elapsed();
                radioData.sendTo(m_relayPort, datagram);
            }
            return false;
        },
        2200);
    EXPECT_FALSE(radioControl.receive(50).has_value()) << "asked again while its data came";
    // One line when it went quiet (a warning), one when it came back (an
    // event), each after its time stamp, and none for the retries.
    const std::string said = testing::internal::GetCapturedStderr();
    std::vector<std::string> aboutItsData;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" sends ") != std::string::npos) {
            const std::size_t warning = line.find("ferrolink:");
            aboutItsData.push_back(line.substr(warning != std::string::npos ? warning : line.find("radio ")));
        }
    }
    EXPECT_EQ(aboutItsData,
              (std::vector<std::string>{"ferrolink: the radio at 127.0.0.1 sends nothing; asking it again every second",
                                        "radio 127.0.0.1 sends again"}))
        << said;
}

// Two clients naming their own data ports stream side by side; the status
// line says how many streams run, the rate beside "Stream" is their samples
// per second together.
TEST_F(AnsweringModeTest, TheStatusLineCountsTheStreams)
{
    const StaticLabel* status = m_app->mainWindow().statusLine();
    Client first(m_app->controlServer().port());
    Client second(m_app->controlServer().port());
    ASSERT_TRUE(first.connected() && second.connected());
    const Datagram toPort1 = bytes({0x0A, 0x00, 0xC5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x39, 0x30});
    const Datagram toPort2 = bytes({0x0A, 0x00, 0xC5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x30});
    first.send(toPort1);
    EXPECT_EQ(first.read(10), toPort1);
    first.send(kRun);
    EXPECT_EQ(first.read(8), kRun);
    second.send(toPort2);
    EXPECT_EQ(second.read(10), toPort2);
    second.send(kRun);
    EXPECT_EQ(second.read(8), kRun); // its own stream, not refused
    EXPECT_TRUE(processEventsUntil([&] { return status->text().startsWith("2 streams. Lost from the radio"); }, 2500))
        << status->text().toStdString();
    first.send(kStop);
    EXPECT_EQ(first.read(8), kStop);
    EXPECT_TRUE(processEventsUntil([&] { return status->text().startsWith("Lost from the radio"); }, 2500))
        << status->text().toStdString();
}

// A converter a stream let go is kept for the next run at its rates while
// clients are connected, and let go once the last one has left.
TEST_F(AnsweringModeTest, ConvertersAreKeptForReuseWhileClientsAreConnected)
{
    const Datagram rate62k5 = bytes({0x09, 0x00, 0xB8, 0x00, 0x00, 0x24, 0xF4, 0x00, 0x00});
    std::optional<Client> streaming(std::in_place, m_app->controlServer().port());
    std::optional<Client> watching(std::in_place, m_app->controlServer().port());
    ASSERT_TRUE(streaming->connected() && watching->connected());
    streaming->send(rate62k5);
    streaming->send(aimAtClientData());
    EXPECT_EQ(streaming->read(9 + 10).size(), 19u);
    for (int run = 0; run < 2; ++run) {
        streaming->send(kRun);
        streaming->send(kStop);
        EXPECT_EQ(streaming->read(2 * 8).size(), 16u);
        EXPECT_TRUE(processEventsUntil([&] { return m_app->dataPath().spareConverters() == 1; }));
    }
    EXPECT_EQ(m_app->dataPath().reusedConverters(), 1u) << "the second run took the first one's converter";

    streaming.reset();
    EXPECT_FALSE(processEventsUntil([&] { return m_app->dataPath().spareConverters() == 0; }, 1500))
        << "a client is still connected";
    watching.reset();
    EXPECT_TRUE(processEventsUntil([&] { return m_app->dataPath().spareConverters() == 0; }, 2500));
}

// Datagrams missing from the radio's numbering while a client runs: a
// warning on the log as loss begins, and the total since start on the main
// window's status line (none until then); the Info window keeps its look.
TEST_F(AnsweringModeTest, LossFromTheRadioIsLoggedAndShownOnTheStatusLine)
{
    const StaticLabel* status = m_app->mainWindow().statusLine();
    EXPECT_TRUE(processEventsUntil([&] { return status->text() == "Lost from the radio: none"; }, 2500))
        << status->text().toStdString();
    Client client(m_app->controlServer().port());
    ASSERT_TRUE(client.connected());
    client.send(kRun);
    EXPECT_EQ(client.read(8), kRun);
    ASSERT_EQ(radioData.receive(), kRr);
    Log::instance().flush(); // nothing left over from earlier tests

    testing::internal::CaptureStderr();
    Datagram datagram(1442, 0);
    for (const int number : {0, 1, 2, 3, 4, 5, 6, 12, 13}) { // 7 to 11 lost on the way
        datagram[0] = static_cast<std::uint8_t>(number);
        radioData.sendTo(m_relayPort, datagram);
    }
    // 5 datagrams of 240 pairs at the radio's 96 kHz.
    const QString shown = "Lost from the radio: 5 datagrams (12.5 ms)";
    EXPECT_TRUE(processEventsUntil([&] { return status->text() == shown; }, 2500)) << status->text().toStdString();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("ferrolink: lost 5 datagrams from the radio (12.5 ms): gaps in the radio's numbering\n"),
              std::string::npos)
        << said;
    EXPECT_TRUE(m_app->mainWindow().infoWindow().lossLabel()->text().isEmpty());
}

// One loopback request: the answer goes to the asker's answer port and names
// the address the request came in for and the control port.
TEST_F(AnsweringModeTest, DiscoveryIsAnsweredOnTheInterfaceItCameIn)
{
    const std::uint16_t port = m_app->discoveryPort();
    ASSERT_NE(port, 0);
    Datagram request(56, 0x00);
    request[0] = 0x38;
    request[2] = 0x5A;
    request[3] = 0xA5;
    Datagram answerRequest = request;
    answerRequest[4] = 0x01;
    discoveryClient.sendTo(port, answerRequest); // another receiver's answer
    test::UdpPeer elsewhere;
    elsewhere.sendTo(port, request); // from a port of its own: the answer still goes to the answer port

    const auto answer = discoveryClient.receive();
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->size(), 88u);
    const std::uint16_t controlPort = m_app->controlServer().port();
    EXPECT_EQ((Datagram(answer->begin(), answer->begin() + 5)), bytes({0x58, 0x00, 0x5A, 0xA5, 0x01}));
    EXPECT_EQ((Datagram(answer->begin() + 37, answer->begin() + 41)), bytes({0x01, 0x00, 0x00, 0x7F}));
    EXPECT_EQ((*answer)[53] | (*answer)[54] << 8, controlPort);
    EXPECT_FALSE(discoveryClient.receive(200).has_value());
    EXPECT_FALSE(elsewhere.receive(50).has_value());
}

TEST_F(AnsweringModeTest, UnframeableClientIsDisconnectedAndTheOthersGoOn)
{
    Client good(m_app->controlServer().port());
    Client bad(m_app->controlServer().port());
    ASSERT_TRUE(processEventsUntil([&] { return m_app->clientSessions().count() == 2; }));
    bad.send(bytes({0x01, 0x00, 0x04, 0x20, 0x05, 0x00}));
    EXPECT_TRUE(bad.closedByServer());
    EXPECT_TRUE(processEventsUntil([&] { return m_app->clientSessions().count() == 1; }));
    good.send(bytes({0x04, 0x20, 0x05, 0x00}));
    EXPECT_EQ(good.read(5), bytes({0x05, 0x00, 0x05, 0x00, 0x0B}));
}

} // namespace
} // namespace ferrolink
