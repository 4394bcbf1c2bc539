// UdpSocket: a connected UDP/IPv4 socket.
//
// open() binds to any local address and a port chosen by the system, then
// connects to the remote, so the socket exchanges datagrams with that
// remote only. send() hands one datagram to the kernel and ignores the
// result; the socket is opened non-blocking (DataPath makes its radio
// socket blocking for its thread's wait, which sends only "rr" and "ss").
// Reading is left to the owner (DataPath), through fd().
//
// A failure to open prints one line on standard error naming the socket and
// the reason; the socket then stays closed and drops its sends.
//
// Threads: open() and close() belong to one thread at a time; send() and
// sendTo() may run on any thread while the socket is open, as the kernel
// allows.
#pragma once

#include "base/Bytes.h"
#include "net/Ipv4Socket.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <utility>

namespace ferrolink {

struct UdpSettings {
    std::string name;          // for messages, e.g. "RadioDataSocket"
    std::string remoteAddress; // dotted IPv4
    std::uint16_t remotePort = 0;
    int receiveBufferBytes = 0; // 0: the system's default
};

class UdpSocket {
public:
    explicit UdpSocket(UdpSettings settings)
        : m_settings(std::move(settings))
    {
    }

    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool open();
    void send(ByteView datagram) const;
    // One datagram to another remote than the connected one (the answering
    // mode's clients), from the same local port.
    void sendTo(ByteView datagram, const sockaddr_in& remote) const;
    void close();

    bool isOpen() const { return m_fd.isOpen(); }
    int fd() const { return m_fd.get(); }
    const std::string& name() const { return m_settings.name; }
    std::uint16_t localPort() const;
    // The receive buffer the kernel granted, in bytes (0 when closed).
    int receiveBufferBytes() const;

private:
    bool fail(const char* step, int error);
    void applyReceiveBuffer();

    UdpSettings m_settings;
    Descriptor m_fd;
};

} // namespace ferrolink
