#include "net/UdpSocket.h"

#include "base/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace ferrolink {

std::optional<sockaddr_in> ipv4Address(const std::string& dotted, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    return address;
}

UdpSocket::UdpSocket(UdpSettings settings)
    : m_settings(std::move(settings))
{
}

UdpSocket::~UdpSocket()
{
    close();
}

bool UdpSocket::open()
{
    if (m_fd >= 0)
        return true;

    const auto remote = ipv4Address(m_settings.remoteAddress, m_settings.remotePort);
    if (!remote)
        return fail("parse the remote address", EINVAL);

    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return fail("create", errno);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return fail("bind", errno);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&*remote), sizeof *remote) != 0)
        return fail("connect", errno);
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
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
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
    if (m_fd < 0)
        return 0;
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}

std::uint16_t UdpSocket::localPort() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void UdpSocket::send(ByteView datagram) const
{
    if (m_fd < 0)
        return;
    // A connected UDP socket reports an ICMP error of an earlier datagram
    // (nobody listening yet) on the next send, which then sends nothing.
    // The failed call has cleared the error, so one more try goes out.
    if (::send(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0 && errno == ECONNREFUSED)
        (void)::send(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
}

void UdpSocket::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void UdpSocket::sendTo(ByteView datagram, const sockaddr_in& remote) const
{
    if (m_fd < 0)
        return;
    const auto* to = reinterpret_cast<const sockaddr*>(&remote);
    if (::sendto(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, to, sizeof remote) < 0 && errno == ECONNREFUSED)
        (void)::sendto(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, to, sizeof remote);
}

} // namespace ferrolink
