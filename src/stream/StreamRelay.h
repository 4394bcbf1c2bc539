// StreamRelay: the default mode's data path. Re-frames each radio datagram
// as an SDR-IP data packet for the client.
//
// Input:   relay(datagram).
// Output:  packetReady (each packet, for the rate meter and the client).
//
// SDR-IP data packet made from a radio datagram of L bytes:
//
//   offset  length  content
//   0       1       0xA4   } read as 0x85A4: message type 4, length 1444,
//   1       1       0x85   } right only for the 1442-byte radio datagram
//   2       1       sequence number, low byte
//   3       1       sequence number, high byte
//   4       L - 2   radio datagram from its byte 2 on
//
// The radio's own first two bytes are overwritten by the sequence number.
// Shorter packets are not padded: a 1-byte datagram gives 0xA4 0x85 low.
//
// Pacing: the client expects 25 packets for every 24 datagrams the radio
// sends, so every 24th datagram is sent twice, with consecutive numbers.
#pragma once

#include "base/Bytes.h"
#include "base/Output.h"
#include "base/SampleFormat.h"
#include "stream/SequenceCounter.h"

#include <array>
#include <cstdint>

namespace ferrolink {

class StreamRelay {
public:
    // The header word of the 24-bit large format (SampleFormat), whatever
    // the datagram's length.
    static constexpr std::array<std::uint8_t, 2> kHeader = SampleFormat{.wide = true, .large = true}.header();
    static constexpr std::int32_t kDuplicateEvery = 24;
    static constexpr std::size_t kMaxDatagram = 65536;

    StreamRelay();

    Output<ByteView> packetReady;

    void relay(ByteView datagram);

    std::int32_t pacingCount() const { return m_pacingCount; }
    const SequenceCounter& sequence() const { return m_sequence; }

private:
    void emit();

    Bytes m_workBuffer;
    std::int32_t m_pacingCount = 0; // datagrams since the last one sent twice
    SequenceCounter m_sequence;
};

} // namespace ferrolink
