#include "net/UdpEndpoint.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferrolink {

namespace {

// The largest UDP payload over IPv4 fits a slot, so every datagram is read
// whole.
constexpr std::size_t kSlotSize = 65536;

// Datagrams taken from the kernel in one call. Only the pages a datagram
// touches become resident, so the slots cost little memory.
constexpr std::size_t kSlots = 32;

// Batches read per readiness notification before the event loop gets a turn
// again; the notifier fires again at once if more are waiting.
constexpr int kMaxBatchesPerNotification = 8;

} // namespace

UdpEndpoint::UdpEndpoint(UdpSettings settings)
    : m_settings(std::move(settings))
{
}

UdpEndpoint::~UdpEndpoint()
{
    close();
}

bool UdpEndpoint::open()
{
    if (m_fd >= 0)
        return true;

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(m_settings.remotePort);
    if (inet_pton(AF_INET, m_settings.remoteAddress.c_str(), &remote.sin_addr) != 1)
        return fail("parse the remote address", EINVAL);

    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return fail("create", errno);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return fail("bind", errno);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
        return fail("connect", errno);

    if (m_settings.receive) {
        applyReceiveBuffer();
        // Left uninitialised: untouched pages never become resident.
        m_buffer.reset(new std::uint8_t[kSlotSize * kSlots]);
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readPending(); });
    }
    return true;
}

bool UdpEndpoint::retarget(const std::string& remoteAddress, std::uint16_t remotePort)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(remotePort);
    if (m_fd < 0 || inet_pton(AF_INET, remoteAddress.c_str(), &remote.sin_addr) != 1)
        return false;
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        std::fprintf(stderr, "ferrolink: %s could not connect to %s:%u: %s\n", m_settings.name.c_str(),
                     remoteAddress.c_str(), unsigned{remotePort}, std::strerror(errno));
        return false;
    }
    m_settings.remoteAddress = remoteAddress;
    m_settings.remotePort = remotePort;
    return true;
}

bool UdpEndpoint::fail(const char* step, int error)
{
    std::fprintf(stderr, "ferrolink: %s (%s:%u) could not %s: %s\n", m_settings.name.c_str(),
                 m_settings.remoteAddress.c_str(), unsigned{m_settings.remotePort}, step,
                 std::strerror(error));
    close();
    return false;
}

void UdpEndpoint::applyReceiveBuffer()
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
        std::fprintf(stderr,
                     "ferrolink: %s receive buffer is %d KiB, not the %d KiB asked for: the kernel caps "
                     "it; datagrams may be lost while the window is busy. Lift the cap with: "
                     "sysctl -w net.core.rmem_max=%d\n",
                     m_settings.name.c_str(), granted / 1024, wanted / 1024, wanted);
    }
}

int UdpEndpoint::receiveBufferBytes() const
{
    if (m_fd < 0)
        return 0;
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}

std::uint16_t UdpEndpoint::localPort() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void UdpEndpoint::send(ByteView datagram)
{
    if (m_fd < 0)
        return;
    // A connected UDP socket reports an ICMP error of an earlier datagram
    // (nobody listening yet) on the next send, which then sends nothing.
    // The failed call has cleared the error, so one more try goes out.
    if (::send(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0 && errno == ECONNREFUSED)
        (void)::send(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
}

void UdpEndpoint::readPending()
{
    // recvmmsg takes every waiting datagram (up to kSlots) in one call; a
    // short batch means the queue is empty, so a quiet stream costs one call
    // per datagram and a busy one much less.
    mmsghdr messages[kSlots];
    iovec slots[kSlots];
    for (int batch = 0; batch < kMaxBatchesPerNotification && m_fd >= 0; ++batch) {
        for (std::size_t i = 0; i < kSlots; ++i) {
            slots[i] = {m_buffer.get() + i * kSlotSize, kSlotSize};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &slots[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int count = ::recvmmsg(m_fd, messages, kSlots, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            continue; // e.g. ECONNREFUSED left by an ICMP error: skip it
        }
        for (int i = 0; i < count && m_fd >= 0; ++i) {
            const std::size_t length = messages[i].msg_len;
            if (length > 0) // empty datagrams carry nothing
                datagramReceived.fire(ByteView(m_buffer.get() + static_cast<std::size_t>(i) * kSlotSize, length));
        }
        if (static_cast<std::size_t>(count) < kSlots)
            return;
    }
}

void UdpEndpoint::close()
{
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace ferrolink
