// ControlServer: the TCP control port toward SDR-IP clients.
//
// Listens on port 50 of every local IPv4 address and keeps the accepted
// connections in accept order. Outputs: clientConnected after each accept;
// chunkReceived with the bytes that one readiness notification of one
// client brought (whatever client; chunks are not parsed here).
// broadcast() sends a message to every client, oldest first.
//
// For the answering mode each connection also has an identity (ClientId,
// never reused in a run): clientAccepted, clientChunkReceived and
// clientGone name it, sendTo() writes to that client only, disconnectClient()
// ends it with one line on standard error, and peerAddress() and port()
// say where its stream goes.
//
// Sending never blocks and never spins: what a client's socket cannot take
// yet stays queued for it and goes out when the socket is writable. A client
// that lets more than kMaxUnsentBytes pile up is disconnected; the others
// notice nothing.
#pragma once

#include "net/Bytes.h"
#include "net/Output.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace ferrolink {

class ControlServer : public QObject {
    Q_OBJECT

public:
    static constexpr std::uint16_t kDefaultPort = 50;
    static constexpr int kListenBacklog = 10;
    static constexpr qint64 kMaxUnsentBytes = 64 * 1024;

    explicit ControlServer(std::uint16_t port = kDefaultPort);
    ~ControlServer() override;

    Output<> clientConnected;
    Output<ByteView> chunkReceived;
    Output<std::uint64_t> clientAccepted;
    Output<std::uint64_t, ByteView> clientChunkReceived;
    Output<std::uint64_t> clientGone;

    bool open();
    void broadcast(ByteView message);
    void sendTo(std::uint64_t client, ByteView message);
    void disconnectClient(std::uint64_t client, const char* reason);
    // The client's IPv4 address as dotted text; empty when it is gone.
    std::string peerAddress(std::uint64_t client) const;

    bool isListening() const;
    std::uint16_t port() const;
    std::size_t clientCount() const { return m_clients.size(); }

private:
    void acceptPending();
    void readClient(QTcpSocket* client);
    void dropClient(QTcpSocket* client);
    void resetClient(QTcpSocket* client);
    QTcpSocket* findClient(std::uint64_t client) const;
    static std::uint64_t idOf(const QTcpSocket* client);

    std::uint16_t m_port;
    std::unique_ptr<QTcpServer> m_listener;
    std::vector<QTcpSocket*> m_clients; // accept order; owned (children of this)
    std::uint64_t m_lastClientId = 0;
};

} // namespace ferrolink
