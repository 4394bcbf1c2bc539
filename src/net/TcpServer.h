// TcpServer: one or more TCP listening ports with any number of clients,
// each known by a ClientId that is never reused in a run.
//
// The ports are consecutive from the one set (port, port + 1, ...; with
// port 0 the system chooses each), all watched alike, and every client
// belongs to the port it connected to: portIndex() and localPort() say
// which. Either every port listens or none does.
//
// Outputs, each naming the client: accepted after each accept; chunkReceived
// with the bytes that one readiness notification of that client brought (not
// parsed here); gone once the client has left, been dropped or been
// disconnected. A client that leaves while an output of this server is
// being handled (a reply that cannot be queued drops it, say) is reported
// gone only after that handler has returned, so no handler ever sees the
// ground move under it. close() ends the listeners and every connection at
// once and reports nothing.
//
// broadcast() sends a message to every client, oldest first; sendTo() to
// one client; disconnect() ends one with a line on standard error.
//
// Sending never blocks and never spins: what a client's socket cannot take
// yet stays queued for it and goes out when the socket is writable. A client
// for which more than kMaxUnsentBytes would be held (in the kernel's send
// buffer and in the queue here together) is disconnected; the others notice
// nothing.
//
// Each client's arrival and departure is an event line of the log (Log),
// with its address and port; close() counts as a departure.
//
// Each listener is a plain non-blocking socket watched by the event loop.
// When the process runs out of descriptors, accept fails while the
// connection stays pending, so the listener stays readable: then all of
// them rest for kAcceptPauseMs instead of retrying at once, and the server
// says so once.
#pragma once

#include "base/Bytes.h"
#include "base/Ipv4.h"
#include "base/Output.h"
#include "net/ClientId.h"
#include "net/Ipv4Socket.h"

#include <QObject>
#include <QTimer>

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;
class QTcpSocket;

namespace ferrolink {

struct TcpSettings {
    std::string name;                        // for messages, e.g. "ControlServer"
    std::uint16_t port = 0;                  // the first port; 0: each chosen by the system
    std::string address = ipv4::kAnyAddress; // dotted IPv4 to listen on; 0.0.0.0: every address
    // Each write goes out at once (TCP_NODELAY), for request-and-reply
    // clients: otherwise a reply that follows an unacknowledged one waits
    // for the client's delayed acknowledgement, some 40 ms.
    bool noDelay = false;
    std::size_t portCount = 1; // listening ports: port, port + 1, ...
};

class TcpServer : public QObject {
    Q_OBJECT

public:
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

    explicit TcpServer(TcpSettings settings);
    ~TcpServer() override;

    Output<ClientId> accepted;
    Output<ClientId, ByteView> chunkReceived;
    Output<ClientId> gone;

    // Every port, or none (said on the log) when one cannot listen.
    bool open();
    // Listeners first, then the clients, the most recently accepted first;
    // what the kernel has not delivered to a client yet is discarded.
    void close();
    void broadcast(ByteView message);
    void sendTo(ClientId client, ByteView message);
    void disconnect(ClientId client, const char* reason);

    // The client's IPv4 address as dotted text; empty when it is gone.
    std::string peerAddress(ClientId client) const;
    bool isListening() const { return !m_listeners.empty(); }
    const std::string& listenAddress() const { return m_settings.address; }
    // The first port, and each: as bound while listening, as set otherwise.
    std::uint16_t port() const { return port(0); }
    std::uint16_t port(std::size_t index) const;
    std::vector<std::uint16_t> ports() const;
    std::size_t portCount() const { return m_settings.portCount; }
    // Which port a client connected to (0 for the first), and its number;
    // nothing and 0 once the client is gone.
    std::optional<std::size_t> portIndex(ClientId client) const;
    std::uint16_t localPort(ClientId client) const;
    std::size_t clientCount() const { return m_clients.size(); }
    // What is held for a client: unacknowledged bytes in the kernel plus
    // the bytes queued here.
    static qint64 heldBytes(QTcpSocket* client);

private:
    // Marks an output of this server (or a call into it) as under way;
    // clients dropped meanwhile are reported gone when the outermost one ends.
    class Handling;

    void acceptPending(std::size_t index);
    void listenFailed(std::size_t port, int error) const;
    void addClient(int fd, std::size_t portIndex);
    void pauseAccepting(int error);
    void readClient(ClientId client);
    // Queues a message for one client, or drops the client at the bound.
    void write(ClientId client, QTcpSocket* socket, ByteView message);
    void drop(ClientId client, bool discardHeld);
    void reportGone();
    QTcpSocket* find(ClientId client) const;

    struct Client {
        QTcpSocket* socket = nullptr;
        std::string address; // dotted IPv4, taken at accept
        std::uint16_t port = 0;
        std::size_t portIndex = 0; // the listener it came through
    };
    struct Listener {
        Descriptor socket;
        std::uint16_t port = 0;                    // as bound
        std::unique_ptr<QSocketNotifier> notifier; // declared after the socket: gone before it
    };
    static std::string peerText(const Client& client);

    TcpSettings m_settings;
    std::vector<Listener> m_listeners; // one per port, in port order
    QTimer m_acceptPause;
    bool m_outOfDescriptors = false; // said once per episode
    // Ids grow with each accept, so the map keeps accept order. The sockets
    // are children of this object.
    std::map<ClientId, Client> m_clients;
    ClientId m_lastClientId = 0;
    int m_handling = 0;                // depth of Handling scopes
    std::vector<ClientId> m_goneLater; // dropped meanwhile, reported after them
};

} // namespace ferrolink
