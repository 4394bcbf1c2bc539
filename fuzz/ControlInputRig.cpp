/*
 * Drives the control server, listening on loopback, with raw TCP clients under a fuzz input. The
 * constructor opens the server on a system-chosen port, records every chunk it passes on, and
 * connects each client. run reads the operations. A hang-up closes a socket, waits for the server
 * to drop it, then reconnects. A write sends bytes, waits until that many have arrived, checks
 * them and hands the chunks to the caller's check. Every wait goes through pumpUntil, which aborts
 * after five seconds.
 */
#include "ControlInputRig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferrolink::fuzz {

namespace {

QCoreApplication& qtApplication()
{
    // QCoreApplication keeps references to argc and argv, so they are static and outlive this
    // call; the application itself is built once per process, on first use.
    static int argc = 1;
    static char name[] = "ferrolink_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "control input rig: %s\n", what);
    std::abort();
}

} // namespace

ControlInputRig::ControlInputRig()
{
    // Makes sure the application exists before the server is built and before processEvents runs.
    qtApplication();
    m_server = std::make_unique<TcpServer>(TcpSettings{"ControlServer", 0}); // a port chosen by the system
    if (!m_server->open())
        fail("the server could not listen");
    m_server->chunkReceived.connect(
        [this](ClientId, ByteView chunk) { m_chunks.emplace_back(chunk.begin(), chunk.end()); });
    for (int i = 0; i < kClients; ++i)
        connectClient(i);
}

ControlInputRig::~ControlInputRig()
{
    for (int& fd : m_fds)
        if (fd >= 0)
            ::close(fd);
}

void ControlInputRig::connectClient(int index)
{
    // The count is taken before connecting so the wait below is for exactly one more accepted
    // connection.
    const std::size_t before = m_server->clientCount();
    m_fds[index] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_server->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fds[index], reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("a client could not connect");
    pumpUntil([&] { return m_server->clientCount() == before + 1; }, "a connection was not accepted");
}

void ControlInputRig::hangUp(int index)
{
    const std::size_t before = m_server->clientCount();
    ::close(m_fds[index]);
    m_fds[index] = -1;
    // Waiting for the drop first means the reconnect is counted from the lowered total, e.g. 3
    // clients, then 2, then 3 again.
    pumpUntil([&] { return m_server->clientCount() == before - 1; }, "a closed connection was kept");
    connectClient(index);
}

void ControlInputRig::deliver(int index, ByteView bytes, const Check& check)
{
    // Only the chunks of this write are summed and compared.
    m_chunks.clear();
    if (::send(m_fds[index], bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        fail("a client could not send");
    std::size_t arrived = 0;
    pumpUntil(
        [&] {
            arrived = 0;
            for (const Bytes& chunk : m_chunks)
                arrived += chunk.size();
            return arrived >= bytes.size();
        },
        "bytes sent were not passed on");
    Bytes joined;
    for (const Bytes& chunk : m_chunks) {
        // An empty chunk aborts even when the joined bytes match.
        if (chunk.empty())
            fail("an empty chunk was passed on");
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    if (!std::equal(joined.begin(), joined.end(), bytes.begin(), bytes.end()))
        fail("the bytes passed on differ from the bytes sent");
    check(index, m_chunks);
}

void ControlInputRig::pumpUntil(const std::function<bool()>& done, const char* what)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 5000)
            fail(what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void ControlInputRig::run(const std::uint8_t* data, std::size_t size, const Check& check)
{
    FuzzInput input(data, size);
    while (!input.empty()) {
        const std::uint8_t head = input.byte();
        const int client = head % kClients;
        // For head 23: client 23 % 3 = 2, and (23 / 3) % 8 = 7, so client 2 hangs up; head 5 gives
        // client 2 and 1 % 8 = 1, so a chunk follows.
        if ((head / kClients) % 8 == 7) {
            hangUp(client);
            continue;
        }
        const auto bytes = input.chunk();
        // A zero-length chunk is not sent, since nothing would arrive for the wait to see.
        if (!bytes.empty())
            deliver(client, ByteView(bytes.data(), bytes.size()), check);
    }
}

} // namespace ferrolink::fuzz
