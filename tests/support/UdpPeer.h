// Plain POSIX sockets that stand in for Ferrolink's peers on loopback, and
// a bounded wait for a condition. Qt-free: the Qt tests pass a wait that
// pumps the event loop (LoopbackPeer.h).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace ferrolink::test {

using Datagram = std::vector<std::uint8_t>;

// Waits until done() holds, at most timeoutMs; true when it did.
using WaitUntil = std::function<bool(const std::function<bool()>& done, int timeoutMs)>;

inline bool sleepUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A UDP socket bound to 127.0.0.1 on a port chosen by the system.
class UdpPeer {
public:
    explicit UdpPeer(WaitUntil waitUntil = sleepUntil)
        : m_waitUntil(std::move(waitUntil))
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~UdpPeer() { ::close(m_fd); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    std::uint16_t port() const { return m_port; }
    int fd() const { return m_fd; }

    static sockaddr_in loopback(std::uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void sendTo(std::uint16_t port, const Datagram& bytes) const
    {
        const sockaddr_in to = loopback(port);
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // The next datagram, or nothing after timeoutMs.
    std::optional<Datagram> receive(int timeoutMs = 2000, std::uint16_t* fromPort = nullptr)
    {
        std::optional<Datagram> result;
        m_waitUntil(
            [&] {
                pollfd waiting{m_fd, POLLIN, 0};
                if (::poll(&waiting, 1, 0) <= 0)
                    return false;
                Datagram buffer(65536);
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n =
                    ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n < 0)
                    return false;
                buffer.resize(static_cast<std::size_t>(n));
                if (fromPort)
                    *fromPort = ntohs(from.sin_port);
                result = std::move(buffer);
                return true;
            },
            timeoutMs);
        return result;
    }

private:
    WaitUntil m_waitUntil;
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// A TCP port that was free a moment ago.
inline std::uint16_t freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = UdpPeer::loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace ferrolink::test
