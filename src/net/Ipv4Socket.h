// Ipv4Socket: the steps that every IPv4 socket of Ferrolink takes, written
// once: a socket address from dotted text (ipv4::parse) or from a number,
// a new socket bound to a local address and closed with its owner
// (Descriptor), the local port a socket got, an address as text for
// messages.
//
// Plain Linux sockets, no Qt: the stream's UdpSocket and the shell's
// TcpServer and DiscoverySocket use them alike. Addresses as numbers are
// IPv4 in host order.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ferrolink {

// One open descriptor (or none, -1), closed when it is reset or destroyed.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// A dotted IPv4 address and a port as a socket address; nothing when the
// text is not a dotted IPv4 address.
std::optional<sockaddr_in> ipv4Address(std::string_view dotted, std::uint16_t port);
sockaddr_in ipv4Address(std::uint32_t address, std::uint16_t port);

// Why a socket could not be opened: the step ("create", "bind" ...) and
// the system's error number.
struct SocketFailure {
    const char* step = "";
    int error = 0;
};

// A new non-blocking, close-on-exec socket of `type` (SOCK_DGRAM,
// SOCK_STREAM) bound to `local`, with SO_REUSEADDR set first when asked;
// none, with `failure` filled in, when it cannot be.
Descriptor openBoundSocket(int type, const sockaddr_in& local, bool reuseAddress, SocketFailure& failure);

// The local port a socket is bound to; 0 for no socket (-1) or no port.
std::uint16_t localPort(int fd);

// "a.b.c.d" and "a.b.c.d:port".
std::string addressText(const sockaddr_in& address);
std::string addressAndPortText(const sockaddr_in& address);

} // namespace ferrolink
