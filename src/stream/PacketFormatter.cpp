/*
 * Fills one packet buffer with a header word, a sequence number and samples, and fires packetReady
 * each time the buffer reaches the format's packet size, then reuses the buffer for the next
 * packet. start() must come first: it sets the size and format, zeroes the sequence and writes the
 * first header. format() and formatPairs() both append at the same fill position, so either path
 * continues the packet left open. stop() discards the partial packet.
 */
#include "stream/PacketFormatter.h"

#include "base/LittleEndian.h"
#include "radio/RadioDatagram.h"

#include <algorithm>
#include <cstring>

namespace ferrolink {

void PacketFormatter::start(SampleFormat format)
{
    m_format = format;
    m_size = format.packetSize();
    m_running = true;
    m_sequence = 0;
    beginPacket();
}

void PacketFormatter::stop()
{
    m_running = false;
    m_fill = 0;
}

void PacketFormatter::beginPacket()
{
    const auto header = m_format.header();
    m_packet[0] = header[0];
    m_packet[1] = header[1];
    // The number is written when a packet begins, so each packet carries the count current at its
    // start.
    le::put(&m_packet[2], m_sequence, 2);
    m_fill = SampleFormat::kPacketHeaderSize;
}

void PacketFormatter::finishPacket()
{
    packetReady.fire(ByteView(m_packet.data(), m_size));
    // 0 only starts a run; after 65535 the count goes on at 1.
    m_sequence = m_sequence == 0xFFFF ? 1 : static_cast<std::uint16_t>(m_sequence + 1);
    beginPacket();
}

void PacketFormatter::format(ByteView radioDatagram)
{
    const std::size_t pairs = radio::pairCount(radioDatagram);
    if (!m_running || pairs == 0)
        return;
    const std::uint8_t* in = radioDatagram.data() + radio::kHeaderSize;
    const std::uint8_t* const end = in + pairs * radio::kPairSize;

    if (m_format.wide) {
        // Same sample layout on both sides: copy runs of whole pairs.
        while (in < end) {
            // Each copy stops at the input's end or the packet's remaining room, so one datagram
            // can finish a packet and spill into the next.
            const auto take = std::min(static_cast<std::size_t>(end - in), m_size - m_fill);
            std::memcpy(m_packet.data() + m_fill, in, take);
            m_fill += take;
            in += take;
            if (m_fill == m_size)
                finishPacket();
        }
        return;
    }
    // 16-bit: keep the two upper bytes of each little-endian 24-bit sample.
    while (in < end) {
        std::uint8_t* out = m_packet.data() + m_fill;
        out[0] = in[1];
        out[1] = in[2];
        out[2] = in[4];
        out[3] = in[5];
        in += radio::kPairSize;
        m_fill += 4;
        if (m_fill == m_size)
            finishPacket();
    }
}

void PacketFormatter::formatPairs(std::span<const std::int32_t> iq)
{
    if (!m_running)
        return;
    // Width is 3 or 2 bytes per value; le::put keeps only the low bytes, so a 16-bit value of -1
    // goes out as FF FF.
    const std::size_t width = m_format.bytesPerPair() / 2;
    for (const std::int32_t value : iq) {
        const auto bits = static_cast<std::uint32_t>(value);
        std::uint8_t* out = m_packet.data() + m_fill;
        if (width == 3)
            le::put(out, bits, 3);
        else
            le::put(out, bits, 2);
        m_fill += width;
        if (m_fill == m_size)
            finishPacket();
    }
}

} // namespace ferrolink
