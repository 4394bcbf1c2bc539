/*
 * Opens a UDP socket for discovery requests, reads the requests on the Qt event loop, and sends
 * answers back through the same descriptor. open() parses the address filter first, binds every
 * interface, asks for packet info, and only then attaches the notifier whose activation runs
 * readPending(). readPending() reads each datagram with recvmsg, finds the local address in the
 * control data, filters on m_only and fires requestReceived. fail() logs and closes, so after a
 * failed open() neither descriptor nor notifier is left.
 */
#include "net/DiscoverySocket.h"

#include "base/Log.h"
#include "net/Ipv4Socket.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace ferrolink {

namespace {

// Longer than any request; a longer datagram is cut and dropped.
constexpr std::size_t kReadSize = 512;

// The IPv4 address of an interface (host order), 0 when it has none.
std::uint32_t interfaceAddress(int fd, unsigned index)
{
    ifreq request{};
    // if_indextoname fills ifr_name, which SIOCGIFADDR uses to pick the interface; index 0 names
    // no interface.
    if (index == 0 || ::if_indextoname(index, request.ifr_name) == nullptr)
        return 0;
    if (::ioctl(fd, SIOCGIFADDR, &request) != 0 || request.ifr_addr.sa_family != AF_INET)
        return 0;
    sockaddr_in address{};
    // ifr_addr is a generic sockaddr; copying it into a sockaddr_in reads sin_addr without
    // reinterpreting the request.
    std::memcpy(&address, &request.ifr_addr, sizeof address);
    return ntohl(address.sin_addr.s_addr);
}

} // namespace

DiscoverySocket::DiscoverySocket(DiscoverySettings settings)
    : m_settings(std::move(settings))
{
}

DiscoverySocket::~DiscoverySocket() = default;

bool DiscoverySocket::open()
{
    if (isOpen())
        return true;
    const auto only = ipv4::parse(m_settings.address);
    if (!only)
        return fail("parse the address", EINVAL);
    m_only = *only;

    SocketFailure failure;
    // Bound to INADDR_ANY whatever address is set; `true` asks for SO_REUSEADDR.
    m_fd = openBoundSocket(SOCK_DGRAM, ipv4Address(INADDR_ANY, m_settings.port), true, failure);
    if (!isOpen())
        return fail(failure.step, failure.error);
    const int on = 1;
    // Without IP_PKTINFO no control message arrives and every local address stays 0, so with an
    // address set every request would be skipped.
    if (::setsockopt(m_fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
        return fail("set its options", errno);

    // Created only after every step succeeded, so a failed open never leaves a notifier on a
    // closed descriptor.
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readPending(); });
    return true;
}

bool DiscoverySocket::fail(const char* step, int error)
{
    Log::instance().warning("%s (UDP %s:%u) could not %s: %s; SDR programs will not find Ferrolink",
                            m_settings.name.c_str(), m_settings.address.c_str(), unsigned{m_settings.port}, step,
                            std::strerror(error));
    // close() resets the notifier before the descriptor it watches.
    close();
    return false;
}

void DiscoverySocket::close()
{
    m_notifier.reset();
    m_fd.reset();
}

std::uint16_t DiscoverySocket::port() const
{
    // A closed socket passes -1, which gives 0.
    return localPort(m_fd.get());
}

void DiscoverySocket::readPending()
{
    for (int i = 0; i < kMaxReadsPerNotification && isOpen(); ++i) {
        std::uint8_t buffer[kReadSize];
        sockaddr_in from{};
        iovec vector{buffer, sizeof buffer};
        // Room for exactly one in_pktinfo message, aligned for cmsghdr so the CMSG macros can walk
        // it.
        alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = ::recvmsg(m_fd.get(), &message, MSG_DONTWAIT);
        if (length < 0) {
            // An empty queue ends this round until the notifier fires again; any other error skips
            // to the next read, still bounded by kMaxReadsPerNotification.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            continue;
        }
        // A datagram longer than kReadSize sets MSG_TRUNC: of 600 bytes only 512 were copied, so
        // it is skipped whole.
        if (message.msg_flags & MSG_TRUNC)
            continue;

        std::uint32_t localAddress = 0;
        for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level != IPPROTO_IP || item->cmsg_type != IP_PKTINFO)
                continue;
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(item), sizeof info);
            // ipi_spec_dst is the local address the datagram was for.
            localAddress = ntohl(info.ipi_spec_dst.s_addr);
            if (localAddress == 0)
                localAddress = interfaceAddress(m_fd.get(), static_cast<unsigned>(info.ipi_ifindex));
        }
        if (m_only != 0 && localAddress != m_only)
            continue;
        // The bytes live in this stack buffer, so a handler must copy what it keeps before
        // returning.
        requestReceived.fire(ByteView(buffer, static_cast<std::size_t>(length)), ntohl(from.sin_addr.s_addr),
                             localAddress);
    }
}

void DiscoverySocket::sendTo(std::uint32_t address, ByteView datagram) const
{
    if (!isOpen())
        return;
    // Answers go to answerPort, not the port the request came from; MSG_NOSIGNAL keeps a failing
    // send from raising a signal, and its result is not checked.
    const sockaddr_in to = ipv4Address(address, m_settings.answerPort);
    (void)::sendto(m_fd.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
}

} // namespace ferrolink
