/*
 * Runs the TCP control port. A QTcpServer listener accepts connections, and each socket gets a
 * ClientId in a property and a place in m_clients; its bytes and its end are reported through the
 * Outputs. Writes go through sendTo() or broadcast(), which reset any client whose unsent queue
 * would pass kMaxUnsentBytes. Every removal goes through dropClient(), which unhooks the socket
 * before aborting it so none of its signals come back, then reports clientGone. Nothing is
 * accepted until open() succeeds.
 */
#include "control/ControlServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QVariant>

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace ferrolink {

namespace {
// Each accepted socket carries its ClientId in this property.
constexpr char kClientIdProperty[] = "ferrolinkClientId";
} // namespace

ControlServer::ControlServer(std::uint16_t port)
    : m_port(port)
{
}

ControlServer::~ControlServer()
{
    // Listener first, then the clients, the most recently accepted first.
    // Nothing is reported while shutting down.
    if (m_listener) {
        m_listener->disconnect(this);
        m_listener->close();
        m_listener.reset();
    }
    while (!m_clients.empty()) {
        QTcpSocket* client = m_clients.back();
        m_clients.pop_back();
        client->disconnect(this);
        // abort() discards the socket's unsent data and closes it at once. The socket is deleted
        // directly, because it is already unhooked and the server is going away.
        client->abort();
        delete client;
    }
}

bool ControlServer::open()
{
    // If the server is already listening, a second open() changes nothing.
    if (m_listener)
        return true;
    auto listener = std::make_unique<QTcpServer>();
    listener->setListenBacklogSize(kListenBacklog);
    // The listener is kept only after listen() succeeds, so a failed open() can be tried again.
    if (!listener->listen(QHostAddress::AnyIPv4, m_port)) {
        // An access error on a port below 1024 gets a hint about privileges added to the message.
        const bool privileged = listener->serverError() == QAbstractSocket::SocketAccessError;
        std::fprintf(stderr, "ferrolink: ControlServer (TCP 0.0.0.0:%u) could not listen: %s%s\n",
                     unsigned{m_port}, qPrintable(listener->errorString()),
                     privileged && m_port < 1024
                         ? " (ports below 1024 need root or the CAP_NET_BIND_SERVICE capability: "
                           "sudo setcap cap_net_bind_service=+ep ferrolink)"
                         : "");
        return false;
    }
    m_listener = std::move(listener);
    QObject::connect(m_listener.get(), &QTcpServer::newConnection, this, &ControlServer::acceptPending);
    return true;
}

bool ControlServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

std::uint16_t ControlServer::port() const
{
    // After open() this is the port actually bound; before it, the port that was asked for.
    return m_listener ? m_listener->serverPort() : m_port;
}

void ControlServer::acceptPending()
{
    // One newConnection signal can stand for several queued connections, so every pending one is
    // taken.
    while (QTcpSocket* client = m_listener->nextPendingConnection()) {
        client->setParent(this);
        // Ids start at 1 and only grow, so no id repeats while the server lives.
        client->setProperty(kClientIdProperty, QVariant::fromValue<quint64>(++m_lastClientId));
        m_clients.push_back(client);
        QObject::connect(client, &QTcpSocket::readyRead, this, [this, client] { readClient(client); });
        QObject::connect(client, &QTcpSocket::disconnected, this, [this, client] { dropClient(client); });
        clientConnected.fire();
        clientAccepted.fire(idOf(client));
    }
}

void ControlServer::readClient(QTcpSocket* client)
{
    // Everything that has arrived is one chunk.
    const QByteArray chunk = client->readAll();
    // Empty reads are not reported.
    if (chunk.isEmpty())
        return;
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                         static_cast<std::size_t>(chunk.size()));
    chunkReceived.fire(bytes);
    clientChunkReceived.fire(idOf(client), bytes);
}

void ControlServer::broadcast(ByteView message)
{
    const auto size = static_cast<qint64>(message.size());
    // Copy the list: dropping a client edits it.
    const std::vector<QTcpSocket*> clients = m_clients;
    for (QTcpSocket* client : clients) {
        // For example, 60000 bytes still queued plus an 8000-byte message make 68000, which is
        // over the 65536 limit. That client is reset and gets nothing, while the other clients
        // still get the message.
        if (client->bytesToWrite() + size > kMaxUnsentBytes) {
            std::fprintf(stderr, "ferrolink: ControlServer dropped a client that stopped reading (%lld bytes unsent)\n",
                         static_cast<long long>(client->bytesToWrite()));
            resetClient(client);
            continue;
        }
        client->write(reinterpret_cast<const char*>(message.data()), size);
        client->flush(); // hand what the socket takes now to the kernel
    }
}

void ControlServer::resetClient(QTcpSocket* client)
{
    // Linger 0 makes the close a reset: what the kernel still holds for this
    // client is discarded at once instead of waiting for a reader that never
    // comes.
    linger reset{};
    reset.l_onoff = 1;
    reset.l_linger = 0;
    ::setsockopt(static_cast<int>(client->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char*>(&reset), sizeof reset);
    dropClient(client);
}

void ControlServer::dropClient(QTcpSocket* client)
{
    // A client that was already dropped is no longer in the list, so a second drop does nothing.
    const auto it = std::find(m_clients.begin(), m_clients.end(), client);
    if (it == m_clients.end())
        return;
    m_clients.erase(it);
    // The socket is unhooked before abort(), so its disconnected signal does not call back into
    // dropClient().
    client->disconnect(this);
    client->abort();
    // deleteLater is used because this can run inside one of the socket's own signals; it also
    // lets idOf below still read the socket.
    client->deleteLater();
    clientGone.fire(idOf(client));
}

std::uint64_t ControlServer::idOf(const QTcpSocket* client)
{
    return client->property(kClientIdProperty).value<quint64>();
}

QTcpSocket* ControlServer::findClient(std::uint64_t client) const
{
    for (QTcpSocket* socket : m_clients) {
        // This is a linear search over the accept-ordered list; an unknown or dropped id gives
        // null.
        if (idOf(socket) == client)
            return socket;
    }
    return nullptr;
}

void ControlServer::sendTo(std::uint64_t client, ByteView message)
{
    QTcpSocket* socket = findClient(client);
    if (!socket)
        return;
    const auto size = static_cast<qint64>(message.size());
    if (socket->bytesToWrite() + size > kMaxUnsentBytes) {
        std::fprintf(stderr, "ferrolink: ControlServer dropped a client that stopped reading (%lld bytes unsent)\n",
                     static_cast<long long>(socket->bytesToWrite()));
        resetClient(socket);
        return;
    }
    socket->write(reinterpret_cast<const char*>(message.data()), size);
    socket->flush();
}

void ControlServer::disconnectClient(std::uint64_t client, const char* reason)
{
    QTcpSocket* socket = findClient(client);
    if (!socket)
        return;
    std::fprintf(stderr, "ferrolink: ControlServer disconnected client %s:%u: %s\n",
                 qPrintable(socket->peerAddress().toString()), unsigned{socket->peerPort()}, reason);
    resetClient(socket);
}

std::string ControlServer::peerAddress(std::uint64_t client) const
{
    const QTcpSocket* socket = findClient(client);
    if (!socket)
        return {};
    bool isIpv4 = false;
    const quint32 address = socket->peerAddress().toIPv4Address(&isIpv4);
    // Converting to the 32-bit number and back yields dotted IPv4 text; a peer address that does
    // not convert gives an empty string.
    return isIpv4 ? QHostAddress(address).toString().toStdString() : std::string{};
}

} // namespace ferrolink
