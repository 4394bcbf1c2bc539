#include "control/ControlServer.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QVariant>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ferrolink {

namespace {
// Each accepted socket carries its ClientId in this property.
constexpr char kClientIdProperty[] = "ferrolinkClientId";
} // namespace

ControlServer::ControlServer(std::uint16_t port)
    : m_port(port)
{
    m_acceptPause.setSingleShot(true);
    m_acceptPause.setInterval(kAcceptPauseMs);
    QObject::connect(&m_acceptPause, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    });
}

ControlServer::~ControlServer()
{
    close();
}

bool ControlServer::open()
{
    if (m_listenFd >= 0)
        return true;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // A restart may bind while connections of the last run linger in
        // TIME_WAIT; a port held by a listener still refuses.
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(m_port);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(fd, kListenBacklog) != 0) {
            error = errno;
            ::close(fd);
        }
    }
    if (error != 0) {
        std::fprintf(stderr, "ferrolink: ControlServer (TCP 0.0.0.0:%u) could not listen: %s%s\n",
                     unsigned{m_port}, std::strerror(error),
                     (error == EACCES || error == EPERM) && m_port < 1024
                         ? " (ports below 1024 need root or the CAP_NET_BIND_SERVICE capability: "
                           "sudo setcap cap_net_bind_service=+ep ferrolink)"
                         : "");
        return false;
    }
    m_listenFd = fd;
    m_acceptNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_acceptNotifier.get(), &QSocketNotifier::activated, this, &ControlServer::acceptPending);
    return true;
}

std::uint16_t ControlServer::port() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_listenFd < 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return m_port;
    return ntohs(local.sin_port);
}

void ControlServer::acceptPending()
{
    for (int i = 0; i < kMaxAcceptsPerNotification && m_listenFd >= 0; ++i) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            m_outOfDescriptors = false;
            addClient(fd);
            continue;
        }
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            pauseAccepting(errno);
            return;
        default:
            // The connection died before it was taken (ECONNABORTED) or
            // brought a network error of its own: take the next one.
            continue;
        }
    }
}

void ControlServer::pauseAccepting(int error)
{
    // The pending connection stays in the queue and keeps the listener
    // readable; retrying at once would spin a core for as long as the
    // descriptors stay taken. Rest instead; the clients already connected
    // and the stream are not affected.
    if (!m_outOfDescriptors) {
        m_outOfDescriptors = true;
        std::fprintf(stderr,
                     "ferrolink: ControlServer cannot accept a connection: %s; new clients wait until "
                     "descriptors are free (%d clients connected)\n",
                     std::strerror(error), static_cast<int>(m_clients.size()));
    }
    m_acceptNotifier->setEnabled(false);
    m_acceptPause.start();
}

void ControlServer::addClient(int fd)
{
    const int sendBuffer = kClientSendBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    auto* client = new QTcpSocket(this);
    if (!client->setSocketDescriptor(fd)) {
        ::close(fd);
        delete client;
        return;
    }
    client->setProperty(kClientIdProperty, QVariant::fromValue<quint64>(++m_lastClientId));
    m_clients.push_back(client);
    QObject::connect(client, &QTcpSocket::readyRead, this, [this, client] { readClient(client); });
    QObject::connect(client, &QTcpSocket::disconnected, this, [this, client] { dropClient(client); });
    clientConnected.fire();
    clientAccepted.fire(idOf(client));
}

void ControlServer::readClient(QTcpSocket* client)
{
    // Everything that has arrived is one chunk.
    const QByteArray chunk = client->readAll();
    if (chunk.isEmpty())
        return;
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                         static_cast<std::size_t>(chunk.size()));
    chunkReceived.fire(bytes);
    clientChunkReceived.fire(idOf(client), bytes);
}

qint64 ControlServer::heldBytes(QTcpSocket* client)
{
    int inKernel = 0;
    if (::ioctl(static_cast<int>(client->socketDescriptor()), SIOCOUTQ, &inKernel) != 0)
        inKernel = 0;
    return inKernel + client->bytesToWrite();
}

void ControlServer::broadcast(ByteView message)
{
    // Copy the list: dropping a client edits it.
    const std::vector<QTcpSocket*> clients = m_clients;
    for (QTcpSocket* client : clients)
        write(client, message);
}

void ControlServer::write(QTcpSocket* client, ByteView message)
{
    const auto size = static_cast<qint64>(message.size());
    const qint64 held = heldBytes(client);
    if (held + size > kMaxUnsentBytes) {
        std::fprintf(stderr,
                     "ferrolink: ControlServer dropped a client that stopped reading (%lld bytes held "
                     "for it)\n",
                     static_cast<long long>(held));
        resetClient(client);
        return;
    }
    client->write(reinterpret_cast<const char*>(message.data()), size);
    client->flush(); // hand what the socket takes now to the kernel
}

namespace {

// Linger 0 makes the coming close a reset: what the kernel still holds for
// the client is discarded at once instead of being sent later.
void discardOnClose(QTcpSocket* client)
{
    linger reset{};
    reset.l_onoff = 1;
    reset.l_linger = 0;
    ::setsockopt(static_cast<int>(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

} // namespace

void ControlServer::resetClient(QTcpSocket* client)
{
    // No use waiting for a reader that never comes.
    discardOnClose(client);
    dropClient(client);
}

void ControlServer::dropClient(QTcpSocket* client)
{
    const auto it = std::find(m_clients.begin(), m_clients.end(), client);
    if (it == m_clients.end())
        return;
    m_clients.erase(it);
    client->disconnect(this);
    client->abort();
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
        if (idOf(socket) == client)
            return socket;
    }
    return nullptr;
}

void ControlServer::sendTo(std::uint64_t client, ByteView message)
{
    if (QTcpSocket* socket = findClient(client))
        write(socket, message);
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
    return isIpv4 ? QHostAddress(address).toString().toStdString() : std::string{};
}

void ControlServer::close()
{
    m_acceptPause.stop();
    m_acceptNotifier.reset();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    while (!m_clients.empty()) {
        QTcpSocket* client = m_clients.back();
        m_clients.pop_back();
        client->disconnect(this);
        // Bytes the kernel has not delivered yet (held back until the client
        // acknowledges earlier ones) would reach the client after close().
        if (heldBytes(client) > 0)
            discardOnClose(client);
        client->abort();
        client->deleteLater(); // or with this object, whichever comes first
    }
}

} // namespace ferrolink
