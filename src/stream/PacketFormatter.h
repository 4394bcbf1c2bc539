// PacketFormatter: re-packs the radio's samples into the SDR-IP data packet
// format a client asked for (SampleFormat).
//
// Input: format() with a radio datagram (RadioDatagram.h), whose samples
// pass through untouched (16-bit: the top 16 bits, see below); or
// formatPairs() with samples already at the packet's width (a resampled
// stream), I then Q, each a signed 24- or 16-bit value in an int32.
//
// Data packet made here:
//
//   offset  length  content
//   0       2       header word (SampleFormat), little-endian
//   2       2       sequence number, little-endian
//   4       ...     pairs, I then Q, 24-bit or 16-bit little-endian
//
// Samples flow through in order across datagram and packet boundaries:
// none is lost, repeated or reordered while running, and a packet leaves
// only when it is full, so no packet of another size is ever made. A
// 16-bit sample is the top 16 bits of the 24-bit one (truncated, not
// rounded: the two's complement value floors toward minus infinity, and a
// full-scale 24-bit value never overflows).
//
// start() begins a run in a format: sequence 0 on its first packet, then
// +1 per packet, 65535 followed by 1 (0 marks only the start of a run).
// stop() drops the unfinished packet; datagrams are then ignored.
#pragma once

#include "base/Bytes.h"
#include "base/Output.h"
#include "base/SampleFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ferrolink {

class PacketFormatter {
public:
    static constexpr std::size_t kMaxPacket = 1444;

    Output<ByteView> packetReady;

    void start(SampleFormat format);
    void stop();
    void format(ByteView radioDatagram);
    void formatPairs(std::span<const std::int32_t> iq);

    bool isRunning() const { return m_running; }
    SampleFormat currentFormat() const { return m_format; }

private:
    void beginPacket();
    void finishPacket();

    SampleFormat m_format;
    bool m_running = false;
    std::uint16_t m_sequence = 0;
    std::size_t m_fill = 0; // bytes written into m_packet, header included
    std::size_t m_size = 0; // bytes of a full packet
    std::array<std::uint8_t, kMaxPacket> m_packet{};
};

} // namespace ferrolink
