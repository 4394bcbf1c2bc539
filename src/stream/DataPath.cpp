#include "stream/DataPath.h"

#include "base/Log.h"
#include "radio/RadioDatagram.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>

namespace ferrolink {

DataPath::DataPath(Settings settings)
    : m_radio(std::move(settings.radio))
    , m_client(std::move(settings.client))
    , m_iq(new std::int32_t[2 * (kSlotSize / radio::kPairSize)])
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
    m_formatter.packetReady.connect([this](ByteView packet) {
        send(packet);
        m_pairCount += m_formatter.currentFormat().pairsPerPacket();
    });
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
        // The thread waits in the receive itself.
        const int flags = ::fcntl(m_radio.fd(), F_GETFL);
        if (flags < 0 || ::fcntl(m_radio.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            Log::instance().warning("%s could not be made blocking for the stream's thread: %s",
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
    post({Command::Kind::Quit, {}, {}, {}});
    // Ends the thread's wait even when no datagram comes; the socket still
    // sends ("ss").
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
    post({Command::Kind::Relay, {}, {}, {}});
}

bool DataPath::format(SampleFormat format, const std::string& address, std::uint16_t port, std::uint32_t radioHz,
                      std::uint32_t clientHz)
{
    const auto destination = ipv4Address(address, port);
    std::unique_ptr<Resampler> resampler;
    if (!destination || !makeResampler(format, radioHz, clientHz, resampler)) {
        stop();
        return false;
    }
    post({Command::Kind::Format, format, *destination, std::move(resampler)});
    return true;
}

bool DataPath::resample(SampleFormat format, std::uint32_t radioHz, std::uint32_t clientHz)
{
    std::unique_ptr<Resampler> resampler;
    if (!makeResampler(format, radioHz, clientHz, resampler)) {
        stop();
        return false;
    }
    post({Command::Kind::Resample, {}, {}, std::move(resampler)});
    return true;
}

bool DataPath::makeResampler(SampleFormat format, std::uint32_t radioHz, std::uint32_t clientHz,
                             std::unique_ptr<Resampler>& resampler)
{
    if (radioHz == clientHz)
        return true; // the samples pass through as they are
    resampler = Resampler::create(radioHz, clientHz, format.wide);
    if (!resampler)
        return false;
    // Runs on the stream's thread only, once the resampler is there.
    resampler->pairsReady.connect([this](std::span<const std::int32_t> iq) { m_formatter.formatPairs(iq); });
    return true;
}

void DataPath::stop()
{
    post({Command::Kind::Stop, {}, {}, {}});
}

void DataPath::post(Command command)
{
    if (!m_thread.joinable())
        return; // nothing runs the stream
    {
        const std::lock_guard lock(m_queueLock);
        m_queue.push_back(std::move(command));
    }
    m_commandsWaiting.store(true, std::memory_order_release);
}

DataPath::Counters DataPath::counters() const
{
    return {m_datagrams.load(std::memory_order_relaxed), m_packets.load(std::memory_order_relaxed),
            m_pairs.load(std::memory_order_relaxed), m_clipped.load(std::memory_order_relaxed)};
}

void DataPath::run()
{
    for (;;) {
        // Waits for the first datagram, then takes whatever else is waiting
        // (up to kSlots) without waiting again.
        const int count = ::recvmmsg(m_radio.fd(), m_messages, kSlots, MSG_WAITFORONE, nullptr);
        // Commands given meanwhile hold for what came with this call.
        if (m_commandsWaiting.exchange(false, std::memory_order_acquire) && !applyCommands())
            return;
        if (count > 0) {
            handle(static_cast<std::size_t>(count));
        } else if (count < 0 && (errno == EBADF || errno == EFAULT || errno == EINVAL || errno == ENOTSOCK)) {
            Log::instance().warning("the stream's thread stopped: %s", std::strerror(errno));
            return;
        }
        // Otherwise EINTR, or an error that an ICMP message left on the
        // socket (ECONNREFUSED after "rr" to a radio not up yet): wait again.
    }
}

bool DataPath::applyCommands()
{
    {
        const std::lock_guard lock(m_queueLock);
        m_taken.swap(m_queue);
    }
    bool running = true;
    for (Command& command : m_taken) {
        switch (command.kind) {
        case Command::Kind::Relay:
            m_formatter.stop();
            useResampler(nullptr);
            m_stream = Stream::Relay;
            break;
        case Command::Kind::Format:
            if (m_client.retarget(command.destination)) {
                m_formatter.start(command.format);
                useResampler(std::move(command.resampler));
                m_stream = Stream::Format;
            } else {
                m_formatter.stop();
                useResampler(nullptr);
                m_stream = Stream::None;
            }
            break;
        case Command::Kind::Resample:
            if (m_stream == Stream::Format)
                useResampler(std::move(command.resampler));
            break;
        case Command::Kind::Stop:
            m_formatter.stop();
            useResampler(nullptr);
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
    publishCounters();
    return running;
}

void DataPath::useResampler(std::unique_ptr<Resampler> resampler)
{
    if (m_resampler)
        m_clippedBefore += m_resampler->clipped();
    m_resampler = std::move(resampler);
}

void DataPath::publishCounters()
{
    m_datagrams.store(m_datagramCount, std::memory_order_relaxed);
    m_packets.store(m_packetCount, std::memory_order_relaxed);
    m_pairs.store(m_pairCount, std::memory_order_relaxed);
    m_clipped.store(m_clippedBefore + (m_resampler ? m_resampler->clipped() : 0), std::memory_order_relaxed);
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
        case Stream::None:
            break;
        case Stream::Relay:
            m_relay.relay(datagram);
            break;
        case Stream::Format:
            if (m_resampler) {
                const std::size_t pairs = radio::unpackPairs(datagram, m_iq.get());
                m_resampler->process({m_iq.get(), 2 * pairs});
            } else {
                m_formatter.format(datagram);
            }
            break;
        }
    }
    publishCounters();
}

void DataPath::send(ByteView packet)
{
    m_client.send(packet);
    ++m_packetCount;
}

} // namespace ferrolink
