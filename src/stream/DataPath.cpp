#include "stream/DataPath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>

namespace ferrolink {

DataPath::DataPath(Settings settings)
    : m_radio(std::move(settings.radio))
    , m_client(std::move(settings.client))
    // Left uninitialised: untouched pages never become resident.
    , m_slots(new std::uint8_t[kSlotSize * kSlots])
{
    for (std::size_t i = 0; i < kSlots; ++i) {
        m_slotVectors[i] = {m_slots.get() + i * kSlotSize, kSlotSize};
        m_messages[i].msg_hdr.msg_iov = &m_slotVectors[i];
        m_messages[i].msg_hdr.msg_iovlen = 1;
    }
    m_queue.reserve(16);
    m_taken.reserve(16);
    m_relay.packetReady.connect([this](ByteView packet) { send(packet); });
    m_formatter.packetReady.connect([this](ByteView packet) { send(packet); });
}

DataPath::~DataPath()
{
    close();
}

bool DataPath::open()
{
    const bool radioOpen = m_radio.open();
    const bool clientOpen = m_client.open();
    if (radioOpen && !m_thread.joinable() && !m_halted) {
        const int flags = ::fcntl(m_radio.fd(), F_GETFL);
        if (flags < 0 || ::fcntl(m_radio.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            std::fprintf(stderr, "ferrolink: %s could not be made blocking for the stream's thread: %s\n",
                         m_radio.name().c_str(), std::strerror(errno));
            return false;
        }
        m_thread = std::thread([this] { run(); });
    }
    return radioOpen && clientOpen;
}

void DataPath::halt()
{
    if (!m_thread.joinable())
        return;
    post({Command::Kind::Quit, {}, {}});
    // Ends the thread's wait even when no datagram comes.
    ::shutdown(m_radio.fd(), SHUT_RD);
    m_halted = true;
    m_thread.join();
}

void DataPath::close()
{
    halt();
    m_radio.close();
    m_client.close();
    m_halted = false;
}

void DataPath::relay()
{
    post({Command::Kind::Relay, {}, {}});
}

bool DataPath::format(SampleFormat format, const std::string& address, std::uint16_t port)
{
    const auto destination = ipv4Address(address, port);
    if (!destination)
        return false;
    post({Command::Kind::Format, format, *destination});
    return true;
}

void DataPath::stop()
{
    post({Command::Kind::Stop, {}, {}});
}

void DataPath::post(const Command& command)
{
    if (!m_thread.joinable())
        return; // nothing runs the stream
    {
        const std::lock_guard lock(m_queueLock);
        m_queue.push_back(command);
    }
    m_commandsWaiting.store(true, std::memory_order_release);
}

DataPath::Counters DataPath::counters() const
{
    return {m_datagrams.load(std::memory_order_relaxed), m_packets.load(std::memory_order_relaxed)};
}

void DataPath::run()
{
    for (;;) {
        // Waits for the first datagram, then takes whatever else is waiting
        // (up to kSlots) without waiting again.
        const int count = ::recvmmsg(m_radio.fd(), m_messages, kSlots, MSG_WAITFORONE, nullptr);
        if (m_commandsWaiting.exchange(false, std::memory_order_acquire) && !applyCommands())
            return;
        if (count > 0) {
            handle(static_cast<std::size_t>(count));
        } else if (count < 0 && (errno == EBADF || errno == EFAULT || errno == EINVAL || errno == ENOTSOCK)) {
            std::fprintf(stderr, "ferrolink: the stream's thread stopped: %s\n", std::strerror(errno));
            return;
        }
        // Otherwise EINTR, or an error an ICMP message left on the socket
        // (e.g. ECONNREFUSED after "rr" to a radio not yet up): wait again.
    }
}

bool DataPath::applyCommands()
{
    {
        const std::lock_guard lock(m_queueLock);
        m_taken.swap(m_queue);
    }
    bool running = true;
    for (const Command& command : m_taken) {
        switch (command.kind) {
        case Command::Kind::Relay:
            m_formatter.stop();
            m_stream = Stream::Relay;
            break;
        case Command::Kind::Format:
            if (m_client.retarget(command.destination)) {
                m_formatter.start(command.format);
                m_stream = Stream::Format;
            } else {
                m_formatter.stop();
                m_stream = Stream::None;
            }
            break;
        case Command::Kind::Stop:
            m_formatter.stop();
            m_stream = Stream::None;
            break;
        case Command::Kind::Quit:
            running = false;
            break;
        }
        if (!running)
            break;
    }
    m_taken.clear();
    return running;
}

void DataPath::handle(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = m_messages[i].msg_len;
        if (length == 0)
            continue; // an empty datagram carries nothing
        ++m_datagramCount;
        const ByteView datagram(m_slots.get() + i * kSlotSize, length);
        switch (m_stream) {
        case Stream::None: break;
        case Stream::Relay: m_relay.relay(datagram); break;
        case Stream::Format: m_formatter.format(datagram); break;
        }
    }
    m_datagrams.store(m_datagramCount, std::memory_order_relaxed);
    m_packets.store(m_packetCount, std::memory_order_relaxed);
}

void DataPath::send(ByteView packet)
{
    m_client.send(packet);
    ++m_packetCount;
}

} // namespace ferrolink
