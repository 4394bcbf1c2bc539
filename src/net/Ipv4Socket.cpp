/*
 * Turns dotted text or host-order numbers into sockaddr_in, opens bound sockets and reports the
 * step that failed, and renders addresses as text. Descriptor owns each descriptor, so every early
 * return from these steps closes what was opened.
 */
#include "net/Ipv4Socket.h"

#include "base/Ipv4.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace ferrolink {

std::optional<sockaddr_in> ipv4Address(std::string_view dotted, std::uint16_t port)
{
    const auto address = ipv4::parse(dotted);
    // Text that ipv4::parse rejects gives no address.
    if (!address)
        return std::nullopt;
    return ipv4Address(*address, port);
}

sockaddr_in ipv4Address(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = htonl(address);
    socketAddress.sin_port = htons(port);
    return socketAddress;
}

void Descriptor::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

Descriptor openBoundSocket(int type, const sockaddr_in& local, bool reuseAddress, SocketFailure& failure)
{
    // Non-blocking and close-on-exec are set atomically at creation.
    Descriptor socket(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    // Only the first failing step is recorded, with errno read right after that call.
    if (!socket.isOpen())
        failure = {"create", errno};
    else if (reuseAddress && ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        failure = {"set its options", errno};
    else if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        failure = {"bind", errno};
    else
        return socket;
    // Returning an empty Descriptor lets `socket` close the half-set-up descriptor as it goes out
    // of scope.
    return Descriptor();
}

std::uint16_t localPort(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // -1, a failing getsockname and an unbound socket all give 0.
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

std::string addressText(const sockaddr_in& address)
{
    // Zeroed so that a failing inet_ntop yields an empty string.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

std::string addressAndPortText(const sockaddr_in& address)
{
    return addressText(address) + ':' + std::to_string(ntohs(address.sin_port));
}

} // namespace ferrolink
