// UdpEndpoint: a connected UDP/IPv4 socket driven by the main event loop.
//
// open() binds to any local address and a port chosen by the system, then
// connects to the fixed remote, so the socket exchanges datagrams with that
// remote only. Datagrams are read on the main thread when the event loop
// reports the socket readable: one recvmmsg call takes up to 32 waiting
// datagrams into reusable receive slots (64 KiB each, so any datagram is read
// whole), which are handed to datagramReceived one at a time, in arrival
// order; at most 8 such batches per notification, so the loop stays
// responsive. Empty datagrams and failed reads are skipped. send() hands one
// datagram to the kernel and ignores the result.
//
// A failure to open prints one line on standard error naming the endpoint
// and the reason; the endpoint then stays closed and drops its sends.
#pragma once

#include "base/Bytes.h"
#include "base/Output.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>

class QSocketNotifier;

namespace ferrolink {

struct UdpSettings {
    std::string name;          // for messages, e.g. "RadioDataSocket"
    std::string remoteAddress; // dotted IPv4
    std::uint16_t remotePort = 0;
    bool receive = true;               // false: send only, nothing is read
    int receiveBufferBytes = 0;        // 0: the system's default
};

class UdpEndpoint : public QObject {
    Q_OBJECT

public:
    explicit UdpEndpoint(UdpSettings settings);
    ~UdpEndpoint() override;

    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // Each datagram read, as a view of the endpoint's receive buffer.
    Output<ByteView> datagramReceived;

    bool open();
    // Points the open socket at another remote; later sends go there.
    // False (and the old remote kept) when the socket is closed or the
    // address is not dotted IPv4.
    bool retarget(const std::string& remoteAddress, std::uint16_t remotePort);
    void send(ByteView datagram);
    void close();

    bool isOpen() const { return m_fd >= 0; }
    std::uint16_t localPort() const;
    // The receive buffer the kernel granted, in bytes (0 when closed).
    int receiveBufferBytes() const;

private:
    void readPending();
    bool fail(const char* step, int error);
    void applyReceiveBuffer();

    UdpSettings m_settings;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<std::uint8_t[]> m_buffer; // receive slots
};

} // namespace ferrolink
