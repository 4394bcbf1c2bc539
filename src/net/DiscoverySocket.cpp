#include "net/DiscoverySocket.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferrolink {

namespace {

// Longer than any request; a longer datagram is cut and dropped.
constexpr std::size_t kReadSize = 512;

// The IPv4 address of an interface (host order), 0 when it has none.
std::uint32_t interfaceAddress(int fd, unsigned index)
{
    ifreq request{};
    if (index == 0 || ::if_indextoname(index, request.ifr_name) == nullptr)
        return 0;
    if (::ioctl(fd, SIOCGIFADDR, &request) != 0 || request.ifr_addr.sa_family != AF_INET)
        return 0;
    sockaddr_in address{};
    std::memcpy(&address, &request.ifr_addr, sizeof address);
    return ntohl(address.sin_addr.s_addr);
}

} // namespace

DiscoverySocket::DiscoverySocket(DiscoverySettings settings)
    : m_settings(std::move(settings))
{
}

DiscoverySocket::~DiscoverySocket()
{
    close();
}

bool DiscoverySocket::open()
{
    if (m_fd >= 0)
        return true;
    in_addr only{};
    if (::inet_pton(AF_INET, m_settings.address.c_str(), &only) != 1)
        return fail("parse the address", EINVAL);
    m_only = ntohl(only.s_addr);

    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return fail("create", errno);
    const int on = 1;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
        return fail("set its options", errno);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(m_settings.port);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return fail("listen", errno);

    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readPending(); });
    return true;
}

bool DiscoverySocket::fail(const char* step, int error)
{
    std::fprintf(stderr, "ferrolink: %s (UDP %s:%u) could not %s: %s; SDR programs will not find Ferrolink\n",
                 m_settings.name.c_str(), m_settings.address.c_str(), unsigned{m_settings.port}, step,
                 std::strerror(error));
    close();
    return false;
}

void DiscoverySocket::close()
{
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

std::uint16_t DiscoverySocket::port() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void DiscoverySocket::readPending()
{
    for (int i = 0; i < kMaxReadsPerNotification && m_fd >= 0; ++i) {
        std::uint8_t buffer[kReadSize];
        sockaddr_in from{};
        iovec vector{buffer, sizeof buffer};
        alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            continue;
        }
        if (message.msg_flags & MSG_TRUNC)
            continue;

        std::uint32_t localAddress = 0;
        for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level != IPPROTO_IP || item->cmsg_type != IP_PKTINFO)
                continue;
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(item), sizeof info);
            localAddress = ntohl(info.ipi_spec_dst.s_addr);
            if (localAddress == 0)
                localAddress = interfaceAddress(m_fd, static_cast<unsigned>(info.ipi_ifindex));
        }
        if (m_only != 0 && localAddress != m_only)
            continue;
        requestReceived.fire(ByteView(buffer, static_cast<std::size_t>(length)), ntohl(from.sin_addr.s_addr),
                             localAddress);
    }
}

void DiscoverySocket::sendTo(std::uint32_t address, ByteView datagram) const
{
    if (m_fd < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(m_settings.answerPort);
    (void)::sendto(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
}

} // namespace ferrolink
