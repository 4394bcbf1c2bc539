#include "stream/DataPath.h"

#include "base/Log.h"
#include "radio/RadioDatagram.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>

namespace ferrolink {

namespace {

// The kernel's count of datagrams dropped at the socket, as it came with
// this datagram; `otherwise` when none came (the count was still 0, or the
// ancillary data did not fit).
std::uint32_t socketDrops(msghdr& header, std::uint32_t otherwise)
{
    if ((header.msg_flags & MSG_CTRUNC) != 0)
        return otherwise;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL
            && c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
            std::uint32_t drops = 0;
            std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
            return drops;
        }
    }
    return otherwise;
}

} // namespace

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
        m_messages[i].msg_hdr.msg_control = m_control[i];
    }
    m_queue.reserve(16);
    m_taken.reserve(16);
    m_spentHere.reserve(kSpentRoom);
    m_spent.reserve(kSpentRoom);
    m_reclaimed.reserve(kSpentRoom);
    m_relay.packetReady.connect([this](ByteView packet) { send(packet); });
    for (Channel& channel : m_channels) {
        channel.packetReady.connect(
            [this, &channel](ByteView packet, std::size_t pairs) { sendTo(packet, pairs, channel.destination()); });
    }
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
            Log::instance().warning("%s could not be made blocking for the stream's thread: %s", m_radio.name().c_str(),
                                    std::strerror(errno));
            return false;
        }
        // A wait ends at least every kPollMs even when the radio is silent,
        // so commands (a channel closed, its converter handed back) are
        // carried out then too.
        const timeval poll{0, kPollMs * 1000};
        ::setsockopt(m_radio.fd(), SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof poll);
        // Each datagram brings the kernel's drop count of the socket along.
        const int on = 1;
        if (::setsockopt(m_radio.fd(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0)
            Log::instance().warning("%s cannot count the datagrams it drops: %s", m_radio.name().c_str(),
                                    std::strerror(errno));
        m_loss.newSocket();
        m_thread = std::thread([this] { run(); });
    }
    return radioOpen && clientOpen;
}

void DataPath::halt()
{
    if (!m_thread.joinable())
        return;
    post(Command(Command::Kind::Quit));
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
    post(Command(Command::Kind::Relay));
}

bool DataPath::openChannel(std::size_t slot, const ChannelSettings& settings)
{
    Command command(Command::Kind::Open);
    const auto destination = ipv4Address(settings.address, settings.port);
    if (slot >= kChannels || !destination || !prepare(slot, settings, command)) {
        closeChannel(slot);
        return false;
    }
    command.format = settings.format;
    command.destination = *destination;
    m_fillLimit.store(settings.radioHz, std::memory_order_relaxed);
    post(std::move(command));
    return true;
}

bool DataPath::rerateChannel(std::size_t slot, const ChannelSettings& settings, std::size_t mutePairs)
{
    Command command(Command::Kind::Rerate);
    if (slot >= kChannels || !prepare(slot, settings, command)) {
        closeChannel(slot);
        return false;
    }
    // A new converter hands out silence for its own delay first: the
    // moment of zeros after the radio moved is that much shorter.
    const std::size_t delay = command.resampler ? command.resampler->delayPairs() : 0;
    command.mutePairs = mutePairs - std::min(mutePairs, delay);
    m_fillLimit.store(settings.radioHz, std::memory_order_relaxed);
    post(std::move(command));
    return true;
}

void DataPath::retuneChannel(std::size_t slot, double offsetHz, std::size_t mutePairs)
{
    Command command(Command::Kind::Retune, slot);
    command.offsetHz = offsetHz;
    command.mutePairs = mutePairs;
    post(std::move(command));
}

void DataPath::silenceChannel(std::size_t slot, bool silent)
{
    Command command(Command::Kind::Silence, slot);
    command.silent = silent;
    post(std::move(command));
}

void DataPath::closeChannel(std::size_t slot)
{
    post(Command(Command::Kind::Close, slot));
}

bool DataPath::prepare(std::size_t slot, const ChannelSettings& settings, Command& command)
{
    command.slot = slot;
    if (settings.radioHz != settings.clientHz) {
        reclaim();
        command.resampler = m_converters.take(settings.radioHz, settings.clientHz, settings.format.wide);
        if (!command.resampler)
            return false;
    }
    command.shift = std::make_unique<FrequencyShift>(settings.offsetHz, settings.radioHz);
    // The channel's slot never moves, so the chain may point at it; the
    // stream's thread runs the chain only once the command has reached it.
    m_channels[slot].chain(*command.shift, command.resampler.get());
    return true;
}

void DataPath::reclaim()
{
    {
        const std::lock_guard lock(m_queueLock);
        m_reclaimed.swap(m_spent);
    }
    for (std::unique_ptr<Resampler>& spent : m_reclaimed)
        m_converters.give(std::move(spent));
    m_reclaimed.clear();
}

void DataPath::releaseSpares()
{
    reclaim();
    if (m_converters.size() == 0)
        return;
    m_converters.clear();
    // The converters' memory back to the system, not only to the heap.
    ::malloc_trim(0);
}

std::size_t DataPath::spareConverters() const
{
    const std::lock_guard lock(m_queueLock);
    return m_converters.size() + m_spent.size();
}

void DataPath::stop()
{
    post(Command(Command::Kind::Stop));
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
    return {m_datagrams.load(std::memory_order_relaxed),  m_packets.load(std::memory_order_relaxed),
            m_pairs.load(std::memory_order_relaxed),      m_clipped.load(std::memory_order_relaxed),
            m_lostUnread.load(std::memory_order_relaxed), m_lostGaps.load(std::memory_order_relaxed),
            m_lostPairs.load(std::memory_order_relaxed),  m_zeroPairs.load(std::memory_order_relaxed)};
}

void DataPath::run()
{
    for (;;) {
        // The kernel writes how much ancillary data it left.
        for (mmsghdr& message : m_messages)
            message.msg_hdr.msg_controllen = kControlSize;
        // Waits for the first datagram, then takes whatever else is waiting
        // (up to kSlots) without waiting again.
        const int count = ::recvmmsg(m_radio.fd(), m_messages, kSlots, MSG_WAITFORONE, nullptr);
        // Commands given meanwhile hold for what came with this call, and
        // so does a restart of the radio's numbering.
        if (m_commandsWaiting.exchange(false, std::memory_order_acquire) && !applyCommands())
            return;
        const std::uint32_t restarts = m_restarts.load(std::memory_order_acquire);
        if (restarts != m_restartsSeen) {
            m_restartsSeen = restarts;
            m_loss.restart();
        }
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
        Channel* channel = command.slot < kChannels ? &m_channels[command.slot] : nullptr;
        switch (command.kind) {
        case Command::Kind::Relay:
            closeChannels();
            m_stream = Stream::Relay;
            break;
        case Command::Kind::Open:
            m_stream = Stream::Channels;
            spend(channel->open(command.format, command.destination, std::move(command.shift),
                                std::move(command.resampler)));
            break;
        case Command::Kind::Rerate:
            spend(channel->rerate(std::move(command.shift), std::move(command.resampler)));
            channel->mute(command.mutePairs);
            break;
        case Command::Kind::Retune:
            if (channel) {
                channel->retune(command.offsetHz);
                channel->mute(command.mutePairs);
            }
            break;
        case Command::Kind::Silence:
            if (channel)
                channel->setSilent(command.silent);
            break;
        case Command::Kind::Close:
            if (channel)
                spend(channel->close());
            break;
        case Command::Kind::Stop:
            closeChannels();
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
    // Where every channel passes the radio's datagrams through as they
    // are, nothing needs their pairs unpacked.
    m_unpack =
        std::any_of(m_channels.begin(), m_channels.end(), [](const Channel& channel) { return channel.needsPairs(); });
    if (!m_spentHere.empty()) {
        // Back to the event loop, for the next stream at their rates.
        const std::lock_guard lock(m_queueLock);
        for (std::unique_ptr<Resampler>& spent : m_spentHere) {
            if (m_spent.size() < kSpentRoom)
                m_spent.push_back(std::move(spent));
        }
    }
    m_spentHere.clear();
    publishCounters();
    return running;
}

void DataPath::spend(std::unique_ptr<Resampler> converter)
{
    if (converter && m_spentHere.size() < kSpentRoom)
        m_spentHere.push_back(std::move(converter));
}

void DataPath::closeChannels()
{
    for (Channel& channel : m_channels) {
        if (channel.isOpen())
            spend(channel.close());
    }
}

void DataPath::publishCounters()
{
    std::uint64_t clipped = 0;
    for (const Channel& channel : m_channels)
        clipped += channel.clipped();
    m_datagrams.store(m_datagramCount, std::memory_order_relaxed);
    m_packets.store(m_packetCount, std::memory_order_relaxed);
    m_pairs.store(m_pairCount, std::memory_order_relaxed);
    m_clipped.store(clipped, std::memory_order_relaxed);
    m_lostUnread.store(m_loss.totals().unread, std::memory_order_relaxed);
    m_lostGaps.store(m_loss.totals().gaps, std::memory_order_relaxed);
    m_lostPairs.store(m_lostPairCount, std::memory_order_relaxed);
    m_zeroPairs.store(m_zeroPairCount, std::memory_order_relaxed);
}

void DataPath::handle(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = m_messages[i].msg_len;
        if (length == 0)
            continue; // an empty datagram carries nothing
        ++m_datagramCount;
        const ByteView datagram(m_slots.get() + i * kSlotSize, length);
        const std::uint64_t lost =
            m_loss.datagram(datagram[0], socketDrops(m_messages[i].msg_hdr, m_loss.socketDrops()));
        if (lost > 0) {
            const std::size_t perDatagram = radio::pairCount(datagram);
            const std::uint64_t pairs = lost * perDatagram;
            m_lostPairCount += pairs;
            // Up to a second's worth; beyond that the stream goes on from
            // here.
            if (m_stream == Stream::Channels && pairs <= m_fillLimit.load(std::memory_order_relaxed))
                feedZeros(pairs, perDatagram);
        }
        switch (m_stream) {
        case Stream::None:
            break;
        case Stream::Relay:
            m_relay.relay(datagram);
            break;
        case Stream::Channels: {
            const std::size_t pairs = radio::pairCount(datagram);
            std::span<const std::int32_t> iq;
            if (m_unpack)
                iq = {m_iq.get(), 2 * radio::unpackPairs(datagram, m_iq.get())};
            for (Channel& channel : m_channels) {
                if (channel.isOpen())
                    channel.feed(datagram, pairs, iq);
            }
            break;
        }
        }
    }
    publishCounters();
}

void DataPath::feedZeros(std::uint64_t pairs, std::size_t piece)
{
    m_zeroPairCount += pairs;
    for (Channel& channel : m_channels) {
        if (channel.isOpen())
            channel.feedZeros(pairs, piece);
    }
}

void DataPath::send(ByteView packet)
{
    m_client.send(packet);
    ++m_packetCount;
}

void DataPath::sendTo(ByteView packet, std::size_t pairs, const sockaddr_in& destination)
{
    m_client.sendTo(packet, destination);
    ++m_packetCount;
    m_pairCount += pairs;
}

} // namespace ferrolink
