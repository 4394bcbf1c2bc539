#include "net/TcpServer.h"

#include "support/LoopbackPeer.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ferrolink {
namespace {

using test::Datagram;
using test::processEventsUntil;

// A raw TCP client on loopback.
class TcpClient {
public:
    explicit TcpClient(std::uint16_t port, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const sockaddr_in to = test::UdpPeer::loopback(port);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~TcpClient() { closeNow(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return m_connected; }
    void send(const Datagram& bytes) const { (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void closeNow()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Reads whatever is there, without waiting. Returns -1 once the server closed.
    long readAvailable(Datagram* into = nullptr)
    {
        std::uint8_t buffer[65536];
        long total = 0;
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0)
                return total > 0 ? total : -1;
            if (n < 0)
                return total;
            if (into)
                into->insert(into->end(), buffer, buffer + n);
            total += n;
        }
    }
    int fd() const { return m_fd; }

    // Drains what is buffered; true once the server has closed or reset
    // the connection.
    bool closedByServer()
    {
        std::uint8_t buffer[65536];
        for (int waits = 0; waits < 100;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
            if (n < 0) {
                pollfd waiting{m_fd, POLLIN, 0};
                ::poll(&waiting, 1, 20);
                ++waits;
            }
        }
        return false;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

class TcpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.open());
        server.accepted.connect([this](ClientId) { ++connects; });
        server.chunkReceived.connect([this](ClientId, ByteView c) { chunks.emplace_back(c.begin(), c.end()); });
    }

    void waitForClients(std::size_t count)
    {
        ASSERT_TRUE(processEventsUntil([&] { return server.clientCount() == count; }));
    }

    TcpServer server{{"ControlServer", test::freeTcpPort()}};
    int connects = 0;
    std::vector<Datagram> chunks;
};

TEST_F(TcpServerTest, PassesChunksOnWholeAndBroadcastsOldestFirst)
{
    TcpClient first(server.port());
    waitForClients(1);
    TcpClient second(server.port());
    waitForClients(2);
    EXPECT_EQ(connects, 2);

    const Datagram withZeros = {0x0A, 0x00, 0x20, 0x00, 0x00, 0x40, 0x42, 0x0F, 0x00, 0x00};
    second.send(withZeros);
    ASSERT_TRUE(processEventsUntil([&] { return !chunks.empty(); }));
    EXPECT_EQ(chunks.front(), withZeros);

    const Datagram message = {0x0D, 0x20, 0x02, 0x20};
    server.broadcast(message);
    Datagram atFirst;
    Datagram atSecond;
    ASSERT_TRUE(processEventsUntil([&] {
        first.readAvailable(&atFirst);
        second.readAvailable(&atSecond);
        return atFirst.size() == 4 && atSecond.size() == 4;
    }));
    EXPECT_EQ(atFirst, message);
    EXPECT_EQ(atSecond, message);
}

TEST_F(TcpServerTest, ForgetsClientsThatClose)
{
    TcpClient leaving(server.port());
    TcpClient staying(server.port());
    waitForClients(2);
    leaving.closeNow();
    waitForClients(1);

    server.broadcast(Datagram{1, 2, 3});
    Datagram got;
    ASSERT_TRUE(processEventsUntil([&] {
        staying.readAvailable(&got);
        return got.size() == 3;
    }));
}

TEST_F(TcpServerTest, DropsAClientThatStopsReadingWhileOthersKeepGettingEverything)
{
    TcpClient stalled(server.port(), 4096);
    TcpClient reader(server.port());
    waitForClients(2);

    // The reader drains on its own thread, as a real client would.
    std::atomic<long> readerBytes{0};
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::uint8_t buffer[65536];
        while (!stop) {
            pollfd waiting{reader.fd(), POLLIN, 0};
            if (::poll(&waiting, 1, 20) > 0) {
                const ssize_t n = ::recv(reader.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    readerBytes += n;
            }
        }
    });

    // The reader keeps up: a message goes out only while less than half the
    // bound is on its way to it, so it never comes near the bound itself.
    const Datagram message(4000, 0x42);
    long sent = 0;
    const auto broadcastWhileReaderKeepsUp = [&] {
        if (sent - readerBytes.load() < TcpServer::kMaxUnsentBytes / 2) {
            server.broadcast(message);
            sent += 4000;
        }
    };
    const bool dropped = processEventsUntil(
        [&] {
            if (sent < 64'000'000)
                broadcastWhileReaderKeepsUp();
            return server.clientCount() == 1;
        },
        10000);
    EXPECT_TRUE(dropped) << "the stalled client was never dropped";
    // Keep broadcasting a while after the drop; the reader must get it all.
    const long afterDrop = sent + 400'000;
    EXPECT_TRUE(processEventsUntil(
        [&] {
            if (sent < afterDrop)
                broadcastWhileReaderKeepsUp();
            return readerBytes.load() == afterDrop;
        },
        10000))
        << readerBytes.load() << " of " << sent << " bytes reached the reading client";
    EXPECT_EQ(server.clientCount(), 1u) << "the reading client was dropped";
    stop = true;
    drain.join();
    EXPECT_TRUE(stalled.closedByServer()) << "the stalled client should have been disconnected";
}

// The bound counts what the kernel holds for a client as well as the queue
// here: with 14-byte messages (the identity message's size) a client that
// never reads is dropped once 64 KiB would be held for it, not once the
// kernel's send buffer, which could grow to megabytes, is full as well.
TEST_F(TcpServerTest, DropsAStalledClientOnceWhatIsHeldForItWouldPassTheBound)
{
    TcpClient stalled(server.port(), 4096);
    waitForClients(1);
    int clientBuffer = 0;
    socklen_t length = sizeof clientBuffer;
    ::getsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &clientBuffer, &length);

    const Datagram message(14, 0x20);
    long sent = 0;
    for (int i = 0; i < 1'000'000 && server.clientCount() == 1; ++i) {
        server.broadcast(message);
        if (server.clientCount() == 1)
            sent += 14;
        if (i % 64 == 0)
            QCoreApplication::processEvents(); // lets the socket write what it queued
    }
    ASSERT_EQ(server.clientCount(), 0u) << "not dropped after " << sent << " bytes";
    // Held bytes never exceed what was sent, and what was sent but is no
    // longer held sits in the client's receive buffer.
    EXPECT_GT(sent + 14, TcpServer::kMaxUnsentBytes) << "dropped too early";
    EXPECT_LE(sent, TcpServer::kMaxUnsentBytes + clientBuffer)
        << "the kernel held more for the client than the bound allows";
    EXPECT_TRUE(stalled.closedByServer());
}

// At close, bytes the kernel has not delivered yet are dropped, not sent
// after the fact to a client that reads again later.
TEST_F(TcpServerTest, CloseDiscardsWhatTheKernelStillHoldsForAClient)
{
    TcpClient slow(server.port(), 4096);
    waitForClients(1);
    const Datagram message(1000, 0x33);
    long sent = 0;
    while (sent < 40'000) { // under the bound, more than the client's buffer takes
        server.broadcast(message);
        sent += 1000;
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(server.clientCount(), 1u);
    QTcpSocket* socket = server.findChild<QTcpSocket*>();
    const qint64 queuedHere = socket->bytesToWrite(); // dropped with the socket in any case
    const qint64 inKernel = TcpServer::heldBytes(socket) - queuedHere;
    ASSERT_GT(inKernel, 0);
    server.close();

    long received = 0;
    std::uint8_t buffer[65536];
    for (int waits = 0; waits < 100;) {
        const ssize_t n = ::recv(slow.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN))
            break; // closed or reset
        if (n > 0) {
            received += n;
        } else {
            pollfd waiting{slow.fd(), POLLIN, 0};
            ::poll(&waiting, 1, 20);
            ++waits;
        }
    }
    // Without the discard the client would get everything but the queue here.
    EXPECT_LT(received, sent - queuedHere)
        << "the bytes the kernel held at close were still delivered (" << inKernel << " held)";
}

// A client dropped while one of the server's outputs is being handled is
// reported gone only once that handler has returned, whichever way it went:
// a reply that would pass the bound, or a disconnect.
TEST_F(TcpServerTest, GoneComesAfterTheHandlerThatDroppedTheClient)
{
    struct Case {
        const char* name;
        std::function<void(TcpServer&, ClientId)> dropFromHandler;
    };
    const Case cases[] = {
        {"reply over the bound",
         [](TcpServer& s, ClientId c) { s.sendTo(c, Datagram(TcpServer::kMaxUnsentBytes + 1, 0x55)); }},
        {"disconnect", [](TcpServer& s, ClientId c) { s.disconnect(c, "test"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpServer tcp({"test", test::freeTcpPort()});
        ASSERT_TRUE(tcp.open());
        std::vector<std::string> log;
        tcp.accepted.connect([&](ClientId id) { log.push_back("accepted " + std::to_string(id)); });
        tcp.chunkReceived.connect([&](ClientId id, ByteView) {
            log.push_back("chunk " + std::to_string(id));
            c.dropFromHandler(tcp, id);
            tcp.sendTo(id, Datagram{1}); // a dropped client takes nothing more
            log.push_back("handler done");
        });
        tcp.gone.connect([&](ClientId id) { log.push_back("gone " + std::to_string(id)); });

        TcpClient first(tcp.port());
        ASSERT_TRUE(processEventsUntil([&] { return tcp.clientCount() == 1; }));
        TcpClient second(tcp.port());
        ASSERT_TRUE(processEventsUntil([&] { return tcp.clientCount() == 2; }));
        second.send(Datagram{0x04, 0x20, 0x05, 0x00});
        ASSERT_TRUE(processEventsUntil([&] { return log.size() >= 5; }));
        EXPECT_EQ(log, (std::vector<std::string>{"accepted 1", "accepted 2", "chunk 2", "handler done", "gone 2"}));
        EXPECT_EQ(tcp.clientCount(), 1u);
        EXPECT_TRUE(second.closedByServer());
        EXPECT_EQ(tcp.peerAddress(1), "127.0.0.1");
        EXPECT_EQ(tcp.peerAddress(2), "");
    }
}

// Request-and-reply clients get each reply at once: with noDelay the
// accepted connection does not hold small writes back (Nagle).
TEST(TcpServer, NoDelayWhereAsked)
{
    for (const bool noDelay : {false, true}) {
        SCOPED_TRACE(noDelay);
        TcpServer tcp({"test", test::freeTcpPort(), "127.0.0.1", noDelay});
        ASSERT_TRUE(tcp.open());
        TcpClient client(tcp.port());
        ASSERT_TRUE(processEventsUntil([&] { return tcp.clientCount() == 1; }));
        int on = -1;
        socklen_t length = sizeof on;
        const auto fd = static_cast<int>(tcp.findChild<QTcpSocket*>()->socketDescriptor());
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
        EXPECT_EQ(on != 0, noDelay);
    }
}

// `count` consecutive TCP ports free on loopback right now, from the first.
std::uint16_t freeTcpPorts(std::size_t count)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::uint16_t first = test::freeTcpPort();
        if (first + count - 1 > 65535)
            continue;
        bool allFree = true;
        for (std::size_t i = 1; i < count && allFree; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = test::UdpPeer::loopback(static_cast<std::uint16_t>(first + i));
            allFree = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
        }
        if (allFree)
            return first;
    }
    ADD_FAILURE() << "no " << count << " consecutive free ports";
    return 0;
}

// Several control ports: consecutive from the one set, all listening, and
// each client known by the port it came through, whatever the order of
// arrival; the outputs and sends work across them as for one port.
TEST(TcpServer, SeveralPortsEachClientKnowsItsPort)
{
    const std::uint16_t first = freeTcpPorts(3);
    TcpServer tcp({"test", first, "127.0.0.1", false, 3});
    ASSERT_TRUE(tcp.open());
    EXPECT_EQ(tcp.ports(), (std::vector<std::uint16_t>{first, static_cast<std::uint16_t>(first + 1),
                                                       static_cast<std::uint16_t>(first + 2)}));
    std::vector<std::string> log;
    tcp.accepted.connect([&](ClientId id) {
        log.push_back("accepted " + std::to_string(id) + " on " + std::to_string(tcp.portIndex(id).value()));
    });
    tcp.chunkReceived.connect([&](ClientId id, ByteView chunk) {
        log.push_back("chunk " + std::to_string(id) + " of " + std::to_string(chunk.size()));
    });
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (const std::size_t index : {2u, 0u, 1u, 2u}) {
        clients.push_back(std::make_unique<TcpClient>(tcp.port(index)));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_TRUE(processEventsUntil([&] { return tcp.clientCount() == clients.size(); }));
    }
    for (ClientId id = 1; id <= 4; ++id)
        EXPECT_EQ(tcp.localPort(id), tcp.port(tcp.portIndex(id).value()));
    clients[1]->send(Datagram{1, 2});
    ASSERT_TRUE(processEventsUntil([&] { return log.size() == 5; }));
    EXPECT_EQ(log, (std::vector<std::string>{"accepted 1 on 2", "accepted 2 on 0", "accepted 3 on 1", "accepted 4 on 2",
                                             "chunk 2 of 2"}));
    tcp.sendTo(3, Datagram{7});
    tcp.broadcast(Datagram{8, 9});
    ASSERT_TRUE(processEventsUntil([&] {
        Datagram got;
        return clients[2]->readAvailable(&got) == 3 && got == Datagram{7, 8, 9};
    }));
    clients[3]->closeNow();
    ASSERT_TRUE(processEventsUntil([&] { return tcp.clientCount() == 3; }));
    EXPECT_EQ(tcp.portIndex(4), std::nullopt);
    EXPECT_EQ(tcp.localPort(4), 0);

    // Closed: every port refuses.
    tcp.close();
    for (std::size_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(TcpClient(static_cast<std::uint16_t>(first + index)).connected());
    }
}

// With port 0 each port is the system's choice; they are still as many,
// each told apart.
TEST(TcpServer, SeveralPortsChosenByTheSystem)
{
    TcpServer tcp({"test", 0, "127.0.0.1", false, 2});
    ASSERT_TRUE(tcp.open());
    const auto ports = tcp.ports();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_NE(ports[0], 0);
    EXPECT_NE(ports[1], 0);
    EXPECT_NE(ports[0], ports[1]);
    TcpClient client(ports[1]);
    ASSERT_TRUE(processEventsUntil([&] { return tcp.clientCount() == 1; }));
    EXPECT_EQ(tcp.portIndex(1), 1u);
}

// Every port listens or none does: one taken (or past 65535) closes the
// ones already open, and the line on the log names the port that failed.
TEST(TcpServer, OnePortThatCannotListenLeavesAllClosed)
{
    const std::uint16_t first = freeTcpPorts(3);
    TcpServer taken({"taken", static_cast<std::uint16_t>(first + 2), "127.0.0.1"});
    ASSERT_TRUE(taken.open());
    struct Case {
        const char* name;
        std::uint16_t port;
        std::size_t count;
        unsigned failing;
    };
    const Case cases[] = {
        {"the third port taken", first, 3, first + 2u},
        {"past the last port", 65535, 2, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        TcpServer tcp({"ControlServer", c.port, "127.0.0.1", false, c.count});
        EXPECT_FALSE(tcp.open());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(tcp.isListening());
        EXPECT_NE(said.find("ControlServer (TCP 127.0.0.1:" + std::to_string(c.failing) + ") could not listen"),
                  std::string::npos)
            << said;
        EXPECT_FALSE(TcpClient(c.port).connected()) << "a port left open";
    }
}

TEST(TcpServer, PortInUseLeavesItClosed)
{
    TcpServer first({"first", test::freeTcpPort()});
    ASSERT_TRUE(first.open());
    TcpServer second({"second", first.port()});
    EXPECT_FALSE(second.open());
    EXPECT_FALSE(second.isListening());
    second.broadcast(Datagram{1}); // no listener, no client: nothing happens
    EXPECT_EQ(second.clientCount(), 0u);
}

} // namespace
} // namespace ferrolink
