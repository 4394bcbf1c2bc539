// DiscoverySocket: the UDP socket on which SDR-IP discovery requests arrive
// (port 48321) and from which the answers go back, on the Qt event loop.
//
// It binds 0.0.0.0 with SO_REUSEADDR (a client on this machine may bind the
// same port to send its requests from) and asks for IP_PKTINFO, which names
// the interface each datagram came in on and that interface's address: a
// broadcast request carries no local address of its own. When the kernel
// gives 0.0.0.0 there (a request from 0.0.0.0 on lo) the address of the
// interface with the index it gives is used instead.
//
// Output: requestReceived (bytes, source, local address), for every
// datagram, the local address 0 when none is known. With an address set
// (not 0.0.0.0), only datagrams for the interface that holds it are passed
// on: the socket still binds 0.0.0.0, since one bound to a single address
// never sees the broadcasts that clients send.
// sendTo() sends one datagram to the answer port (48322) of an address.
// No SO_BROADCAST: the kernel refuses to send to a broadcast address, so an
// answer only ever reaches one host.
//
// At most kMaxReadsPerNotification datagrams are read per readiness
// notification, so a flood cannot hold up the event loop; the socket is
// reported again while more wait. A failure to open says so in one line on
// standard error; the socket then stays closed and drops its sends.
// Addresses are IPv4 in host order.
#pragma once

#include "base/Bytes.h"
#include "base/Ipv4.h"
#include "base/Output.h"
#include "discovery/DiscoveryMessage.h"
#include "net/Ipv4Socket.h"

#include <cstdint>
#include <memory>
#include <string>

class QSocketNotifier;

namespace ferrolink {

struct DiscoverySettings {
    std::string name = "DiscoverySocket";
    std::string address = ipv4::kAnyAddress;           // 0.0.0.0: every interface
    std::uint16_t port = discovery::kRequestPort;      // requests arrive here
    std::uint16_t answerPort = discovery::kAnswerPort; // answers go there, on the asker's address
};

class DiscoverySocket {
public:
    static constexpr int kMaxReadsPerNotification = 64;

    explicit DiscoverySocket(DiscoverySettings settings);
    ~DiscoverySocket(); // QSocketNotifier is incomplete here

    DiscoverySocket(const DiscoverySocket&) = delete;
    DiscoverySocket& operator=(const DiscoverySocket&) = delete;

    Output<ByteView, std::uint32_t, std::uint32_t> requestReceived;

    bool open();
    void close();
    void sendTo(std::uint32_t address, ByteView datagram) const;

    bool isOpen() const { return m_fd.isOpen(); }
    std::uint16_t port() const;

private:
    void readPending();
    bool fail(const char* step, int error);

    DiscoverySettings m_settings;
    std::uint32_t m_only = 0; // the address set, 0 for every interface
    Descriptor m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier; // watches m_fd: declared after it, so it goes first
};

} // namespace ferrolink
