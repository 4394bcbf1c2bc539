#include "stream/DataPath.h"

#include "base/Log.h"
#include "relay/RadioDatagram.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
    if (radioOpen && !m_thread.joinable()) {
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd < 0) {
            Log::instance().warning("%s could not make its wake-up descriptor: %s", m_radio.name().c_str(),
                                    std::strerror(errno));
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
    m_thread.join();
}

void DataPath::close()
{
    halt();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
    m_radio.close();
    m_client.close();
}

void DataPath::relay()
{
    m_runClientHz = 0;
    post({Command::Kind::Relay, {}, {}, {}});
}

bool DataPath::format(SampleFormat format, const std::string& address, std::uint16_t port, std::uint32_t radioHz,
                      std::uint32_t clientHz)
{
    const auto destination = ipv4Address(address, port);
    m_runFormat = format;
    std::unique_ptr<Resampler> resampler;
    if (!destination || !makeResampler(radioHz, clientHz, resampler)) {
        stop();
        return false;
    }
    m_runRadioHz = radioHz;
    m_runClientHz = clientHz;
    post({Command::Kind::Format, format, *destination, std::move(resampler)});
    return true;
}

void DataPath::setRates(std::uint32_t radioHz, std::uint32_t clientHz)
{
    if (m_runClientHz == 0 || (radioHz == m_runRadioHz && clientHz == m_runClientHz))
        return;
    std::unique_ptr<Resampler> resampler;
    if (!makeResampler(radioHz, clientHz, resampler)) {
        stop();
        return;
    }
    m_runRadioHz = radioHz;
    m_runClientHz = clientHz;
    post({Command::Kind::Resample, {}, {}, std::move(resampler)});
}

bool DataPath::makeResampler(std::uint32_t radioHz, std::uint32_t clientHz, std::unique_ptr<Resampler>& resampler)
{
    if (radioHz == clientHz)
        return true; // the samples pass through as they are
    resampler = Resampler::create(radioHz, clientHz, m_runFormat.wide);
    if (!resampler)
        return false;
    // Runs on the stream's thread only, once the resampler is there.
    resampler->pairsReady.connect([this](std::span<const std::int32_t> iq) { m_formatter.formatPairs(iq); });
    return true;
}

void DataPath::stop()
{
    m_runClientHz = 0;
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
    const std::uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
}

DataPath::Counters DataPath::counters() const
{
    return {m_datagrams.load(std::memory_order_relaxed), m_packets.load(std::memory_order_relaxed),
            m_pairs.load(std::memory_order_relaxed), m_clipped.load(std::memory_order_relaxed)};
}

void DataPath::run()
{
    pollfd waiting[2] = {{m_radio.fd(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            Log::instance().warning("the stream's thread stopped: %s", std::strerror(errno));
            return;
        }
        if (waiting[1].revents & POLLIN) {
            std::uint64_t wakes = 0;
            (void)!::read(m_wakeFd, &wakes, sizeof wakes);
            if (!applyCommands())
                return;
        }
        if (waiting[0].revents & (POLLIN | POLLERR))
            receive();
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

void DataPath::receive()
{
    // recvmmsg takes every waiting datagram (up to kSlots) in one call; a
    // short batch means the queue is empty, so a quiet stream costs one call
    // per datagram and a busy one much less.
    for (int batch = 0; batch < kMaxBatchesPerWake; ++batch) {
        const int count = ::recvmmsg(m_radio.fd(), m_messages, kSlots, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            continue; // e.g. ECONNREFUSED left by an ICMP error: skip it
        }
        for (int i = 0; i < count; ++i) {
            const std::size_t length = m_messages[i].msg_len;
            if (length == 0)
                continue; // an empty datagram carries nothing
            ++m_datagramCount;
            const ByteView datagram(m_slots.get() + static_cast<std::size_t>(i) * kSlotSize, length);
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
        if (static_cast<std::size_t>(count) < kSlots)
            return;
    }
}

void DataPath::send(ByteView packet)
{
    m_client.send(packet);
    ++m_packetCount;
}

} // namespace ferrolink
