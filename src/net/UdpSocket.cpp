#include "net/UdpSocket.h"

#include "base/Log.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace ferrolink {

bool UdpSocket::open()
{
    if (isOpen())
        return true;

    const auto remote = ipv4Address(m_settings.remoteAddress, m_settings.remotePort);
    if (!remote)
        return fail("parse the remote address", EINVAL);

    SocketFailure failure;
    Descriptor socket = openBoundSocket(SOCK_DGRAM, ipv4Address(INADDR_ANY, 0), false, failure);
    if (!socket.isOpen())
        return fail(failure.step, failure.error);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*remote), sizeof *remote) != 0)
        return fail("connect", errno);
    m_fd = std::move(socket);
    applyReceiveBuffer();
    return true;
}

bool UdpSocket::fail(const char* step, int error)
{
    Log::instance().warning("%s (%s:%u) could not %s: %s", m_settings.name.c_str(), m_settings.remoteAddress.c_str(),
                            unsigned{m_settings.remotePort}, step, std::strerror(error));
    close();
    return false;
}

void UdpSocket::applyReceiveBuffer()
{
    const int wanted = m_settings.receiveBufferBytes;
    if (wanted <= 0)
        return;
    // SO_RCVBUFFORCE passes the net.core.rmem_max cap where the process may
    // (CAP_NET_ADMIN); otherwise ask within the cap.
    if (::setsockopt(fd(), SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0)
        ::setsockopt(fd(), SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    // Linux reports twice the size asked for (the rest is its bookkeeping).
    const int granted = receiveBufferBytes() / 2;
    if (granted < wanted) {
        Log::instance().warning("%s receive buffer is %d KiB, not the %d KiB asked for: the kernel caps "
                                "it; datagrams may be lost while the machine is busy. Lift the cap with: "
                                "sysctl -w net.core.rmem_max=%d",
                                m_settings.name.c_str(), granted / 1024, wanted / 1024, wanted);
    }
}

int UdpSocket::receiveBufferBytes() const
{
    if (!isOpen())
        return 0;
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(fd(), SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}

std::uint16_t UdpSocket::localPort() const
{
    return ferrolink::localPort(fd());
}

void UdpSocket::send(ByteView datagram) const
{
    if (!isOpen())
        return;
    // A connected UDP socket reports an ICMP error of an earlier datagram
    // (nobody listening yet) on the next send, which then sends nothing.
    // The failed call has cleared the error, so one more try goes out.
    if (::send(fd(), datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0 && errno == ECONNREFUSED)
        (void)::send(fd(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
}

void UdpSocket::close()
{
    m_fd.reset();
}

void UdpSocket::sendTo(ByteView datagram, const sockaddr_in& remote) const
{
    if (!isOpen())
        return;
    const auto* to = reinterpret_cast<const sockaddr*>(&remote);
    if (::sendto(fd(), datagram.data(), datagram.size(), MSG_NOSIGNAL, to, sizeof remote) < 0 && errno == ECONNREFUSED)
        (void)::sendto(fd(), datagram.data(), datagram.size(), MSG_NOSIGNAL, to, sizeof remote);
}

} // namespace ferrolink
