#include "net/TcpServer.h"

#include "base/Log.h"
#include "net/Ipv4Socket.h"

#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ferrolink {

class TcpServer::Handling {
public:
    explicit Handling(TcpServer& server)
        : m_server(server)
    {
        ++m_server.m_handling;
    }
    ~Handling()
    {
        if (--m_server.m_handling == 0)
            m_server.reportGone();
    }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    TcpServer& m_server;
};

namespace {

// Linger 0 makes the coming close a reset: what the kernel still holds for
// the client is discarded at once instead of being sent later.
void discardOnClose(QTcpSocket* socket)
{
    linger reset{};
    reset.l_onoff = 1;
    reset.l_linger = 0;
    ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

} // namespace

TcpServer::TcpServer(TcpSettings settings)
    : m_settings(std::move(settings))
{
    m_acceptPause.setSingleShot(true);
    m_acceptPause.setInterval(kAcceptPauseMs);
    QObject::connect(&m_acceptPause, &QTimer::timeout, this, [this] {
        for (Listener& listener : m_listeners)
            listener.notifier->setEnabled(true);
    });
}

TcpServer::~TcpServer()
{
    close();
}

bool TcpServer::open()
{
    if (isListening())
        return true;

    // All or none: the ones opened so far close with `listeners`.
    std::vector<Listener> listeners;
    for (std::size_t index = 0; index < m_settings.portCount; ++index) {
        const std::size_t wanted = m_settings.port == 0 ? 0 : m_settings.port + index;
        // A restart may bind while connections of the last run linger in
        // TIME_WAIT (SO_REUSEADDR); a port held by a listener still refuses.
        const auto address = ipv4Address(m_settings.address, static_cast<std::uint16_t>(wanted));
        SocketFailure failure{"parse the address", EINVAL};
        Listener listener;
        if (address && wanted <= 65535)
            listener.socket = openBoundSocket(SOCK_STREAM, *address, true, failure);
        if (listener.socket.isOpen() && ::listen(listener.socket.get(), kListenBacklog) != 0) {
            failure = {"listen", errno};
            listener.socket.reset();
        }
        if (!listener.socket.isOpen()) {
            listenFailed(wanted, failure.error);
            return false;
        }
        listener.port = ferrolink::localPort(listener.socket.get());
        listeners.push_back(std::move(listener));
    }
    m_listeners = std::move(listeners);
    for (std::size_t index = 0; index < m_listeners.size(); ++index) {
        Listener& listener = m_listeners[index];
        listener.notifier = std::make_unique<QSocketNotifier>(listener.socket.get(), QSocketNotifier::Read);
        QObject::connect(listener.notifier.get(), &QSocketNotifier::activated, this,
                         [this, index] { acceptPending(index); });
    }
    return true;
}

void TcpServer::listenFailed(std::size_t port, int error) const
{
    Log::instance().warning("%s (TCP %s:%u) could not listen: %s%s", m_settings.name.c_str(),
                            m_settings.address.c_str(), static_cast<unsigned>(port), std::strerror(error),
                            (error == EACCES || error == EPERM) && port < 1024
                                ? " (ports below 1024 need root or the CAP_NET_BIND_SERVICE capability: "
                                  "sudo setcap cap_net_bind_service=+ep ferrolink)"
                                : "");
}

std::uint16_t TcpServer::port(std::size_t index) const
{
    if (index < m_listeners.size())
        return m_listeners[index].port;
    return m_settings.port == 0 ? 0 : static_cast<std::uint16_t>(m_settings.port + index);
}

std::vector<std::uint16_t> TcpServer::ports() const
{
    std::vector<std::uint16_t> all;
    for (std::size_t index = 0; index < m_settings.portCount; ++index)
        all.push_back(port(index));
    return all;
}

std::optional<std::size_t> TcpServer::portIndex(ClientId client) const
{
    const auto it = m_clients.find(client);
    if (it == m_clients.end())
        return std::nullopt;
    return it->second.portIndex;
}

std::uint16_t TcpServer::localPort(ClientId client) const
{
    const auto index = portIndex(client);
    return index ? port(*index) : 0;
}

void TcpServer::acceptPending(std::size_t index)
{
    Handling handling(*this);
    // A handler may close the server meanwhile: look again before each accept.
    for (int i = 0; i < kMaxAcceptsPerNotification && index < m_listeners.size(); ++i) {
        const int fd = ::accept4(m_listeners[index].socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            m_outOfDescriptors = false;
            addClient(fd, index);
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

void TcpServer::pauseAccepting(int error)
{
    // The pending connection stays in the queue and keeps the listener
    // readable; retrying at once would spin a core for as long as the
    // descriptors stay taken. Rest instead; the clients already connected
    // and the stream are not affected.
    if (!m_outOfDescriptors) {
        m_outOfDescriptors = true;
        Log::instance().warning("%s cannot accept a connection: %s; new clients wait until "
                                "descriptors are free (%d clients connected)",
                                m_settings.name.c_str(), std::strerror(error), static_cast<int>(m_clients.size()));
    }
    for (Listener& listener : m_listeners)
        listener.notifier->setEnabled(false);
    m_acceptPause.start();
}

void TcpServer::addClient(int fd, std::size_t portIndex)
{
    const int sendBuffer = kClientSendBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    if (m_settings.noDelay) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        return;
    }
    Client entry{socket, {}, 0, portIndex};
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET) {
        entry.address = addressText(peer);
        entry.port = ntohs(peer.sin_port);
    }
    const ClientId client = ++m_lastClientId;
    const auto it = m_clients.emplace(client, std::move(entry)).first;
    Log::instance().clientConnected(peerText(it->second));
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, client] { readClient(client); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, client] {
        Handling handling(*this);
        drop(client, false);
    });
    accepted.fire(client);
}

void TcpServer::readClient(ClientId client)
{
    QTcpSocket* socket = find(client);
    if (!socket)
        return;
    // Everything that has arrived is one chunk.
    const QByteArray chunk = socket->readAll();
    if (chunk.isEmpty())
        return;
    Handling handling(*this);
    chunkReceived.fire(client, ByteView(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                                        static_cast<std::size_t>(chunk.size())));
}

qint64 TcpServer::heldBytes(QTcpSocket* client)
{
    int inKernel = 0;
    if (::ioctl(static_cast<int>(client->socketDescriptor()), SIOCOUTQ, &inKernel) != 0)
        inKernel = 0;
    return inKernel + client->bytesToWrite();
}

void TcpServer::broadcast(ByteView message)
{
    Handling handling(*this);
    // Writing may drop the client written to, never another one.
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        const ClientId client = it->first;
        QTcpSocket* socket = it->second.socket;
        ++it;
        write(client, socket, message);
    }
}

void TcpServer::sendTo(ClientId client, ByteView message)
{
    Handling handling(*this);
    if (QTcpSocket* socket = find(client))
        write(client, socket, message);
}

void TcpServer::write(ClientId client, QTcpSocket* socket, ByteView message)
{
    const auto size = static_cast<qint64>(message.size());
    const qint64 held = heldBytes(socket);
    if (held + size > kMaxUnsentBytes) {
        Log::instance().warning("%s dropped a client that stopped reading (%lld bytes held for it)",
                                m_settings.name.c_str(), static_cast<long long>(held));
        // No use waiting for a reader that never comes.
        drop(client, true);
        return;
    }
    socket->write(reinterpret_cast<const char*>(message.data()), size);
    socket->flush(); // hand what the socket takes now to the kernel
}

void TcpServer::disconnect(ClientId client, const char* reason)
{
    Handling handling(*this);
    const auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    Log::instance().warning("%s disconnected client %s: %s", m_settings.name.c_str(), peerText(it->second).c_str(),
                            reason);
    drop(client, true);
}

void TcpServer::drop(ClientId client, bool discardHeld)
{
    const auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    QTcpSocket* socket = it->second.socket;
    Log::instance().clientGone(peerText(it->second));
    m_clients.erase(it);
    socket->disconnect(this);
    if (discardHeld)
        discardOnClose(socket);
    socket->abort();
    socket->deleteLater();
    m_goneLater.push_back(client);
}

void TcpServer::reportGone()
{
    // Gone handlers run under a Handling scope of their own: what they drop
    // joins the list and is reported in this same loop.
    ++m_handling;
    for (std::size_t i = 0; i < m_goneLater.size(); ++i) {
        const ClientId client = m_goneLater[i];
        gone.fire(client);
    }
    m_goneLater.clear();
    --m_handling;
}

QTcpSocket* TcpServer::find(ClientId client) const
{
    const auto it = m_clients.find(client);
    return it == m_clients.end() ? nullptr : it->second.socket;
}

std::string TcpServer::peerText(const Client& client)
{
    return client.address + ':' + std::to_string(client.port);
}

std::string TcpServer::peerAddress(ClientId client) const
{
    const auto it = m_clients.find(client);
    return it == m_clients.end() ? std::string{} : it->second.address;
}

void TcpServer::close()
{
    m_acceptPause.stop();
    m_listeners.clear();
    while (!m_clients.empty()) {
        const auto last = std::prev(m_clients.end());
        QTcpSocket* socket = last->second.socket;
        Log::instance().clientGone(peerText(last->second));
        m_clients.erase(last);
        socket->disconnect(this);
        // Bytes the kernel has not delivered yet (held back until the client
        // acknowledges earlier ones) would reach the client after close().
        if (heldBytes(socket) > 0)
            discardOnClose(socket);
        socket->abort();
        socket->deleteLater(); // or with this object, whichever comes first
    }
    m_goneLater.clear();
}

} // namespace ferrolink
