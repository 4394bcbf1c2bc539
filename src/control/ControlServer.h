// ControlServer: the TCP control port toward SDR-IP clients.
//
// Listens on port 50 of every local IPv4 address and keeps the accepted
// connections in accept order. Outputs: clientConnected after each accept;
// chunkReceived with the bytes that one readiness notification of one
// client brought (whatever client; chunks are not parsed here).
// broadcast() sends a message to every client, oldest first. close() ends
// the listener and every connection at once and reports nothing.
//
// For the answering mode each connection also has an identity (ClientId,
// never reused in a run): clientAccepted, clientChunkReceived and
// clientGone name it, sendTo() writes to that client only, disconnectClient()
// ends it with one line on standard error, and peerAddress() and port()
// say where its stream goes.
//
// Sending never blocks and never spins: what a client's socket cannot take
// yet stays queued for it and goes out when the socket is writable. A client
// for which more than kMaxUnsentBytes would be held (in the kernel's send
// buffer and in the queue here together) is disconnected; the others notice
// nothing.
//
// The listener is a plain non-blocking socket watched by the event loop.
// When the process runs out of descriptors, accept fails while the
// connection stays pending, so the listener stays readable: it then rests
// for kAcceptPauseMs instead of retrying at once, and says so once.
#pragma once

#include "net/Bytes.h"
#include "net/Output.h"

#include <QObject>
#include <QTimer>

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class QTcpSocket;

namespace ferrolink {

class ControlServer : public QObject {
    Q_OBJECT

public:
    static constexpr std::uint16_t kDefaultPort = 50;
    // The largest accept queue the system allows (the kernel caps it at
    // net.core.somaxconn). With a short queue a burst of connects overflows
    // it, and the kernel completes handshakes it then forgets: those clients
    // believe they are connected and never hear a byte.
    static constexpr int kListenBacklog = SOMAXCONN;
    // Bytes held for one client, in the kernel and queued here together.
    static constexpr qint64 kMaxUnsentBytes = 64 * 1024;
    // Send buffer of each accepted connection, fixed so that the kernel
    // cannot grow it (it autotunes up to megabytes) and hide a client that
    // stopped reading behind it. Linux doubles the value for its bookkeeping.
    static constexpr int kClientSendBuffer = 16 * 1024;
    // Rest of the listener when no descriptor is left for a new connection.
    static constexpr int kAcceptPauseMs = 100;
    // Accepts per readiness notification, so a burst does not hold up the
    // event loop; the listener is reported again while more are pending.
    static constexpr int kMaxAcceptsPerNotification = 64;

    explicit ControlServer(std::uint16_t port = kDefaultPort);
    ~ControlServer() override;

    Output<> clientConnected;
    Output<ByteView> chunkReceived;
    Output<std::uint64_t> clientAccepted;
    Output<std::uint64_t, ByteView> clientChunkReceived;
    Output<std::uint64_t> clientGone;

    bool open();
    void broadcast(ByteView message);
    // Listener first, then the clients, the most recently accepted first;
    // what the kernel has not delivered to a client yet is discarded.
    void close();
    void sendTo(std::uint64_t client, ByteView message);
    void disconnectClient(std::uint64_t client, const char* reason);
    // The client's IPv4 address as dotted text; empty when it is gone.
    std::string peerAddress(std::uint64_t client) const;

    bool isListening() const { return m_listenFd >= 0; }
    std::uint16_t port() const;
    std::size_t clientCount() const { return m_clients.size(); }
    // What is held for a client: unacknowledged bytes in the kernel plus
    // the bytes queued here.
    static qint64 heldBytes(QTcpSocket* client);

private:
    void acceptPending();
    void addClient(int fd);
    void pauseAccepting(int error);
    void readClient(QTcpSocket* client);
    // Queues a message for one client, or drops the client at the bound.
    void write(QTcpSocket* client, ByteView message);
    void dropClient(QTcpSocket* client);
    void resetClient(QTcpSocket* client);
    QTcpSocket* findClient(std::uint64_t client) const;
    static std::uint64_t idOf(const QTcpSocket* client);

    std::uint16_t m_port;
    int m_listenFd = -1;
    std::unique_ptr<QSocketNotifier> m_acceptNotifier;
    QTimer m_acceptPause;
    bool m_outOfDescriptors = false; // said once per episode
    std::vector<QTcpSocket*> m_clients; // accept order; owned (children of this)
    std::uint64_t m_lastClientId = 0;
};

} // namespace ferrolink
