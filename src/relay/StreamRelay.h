// StreamRelay: starts and stops the radio's I/Q stream and re-frames each
// radio datagram as an SDR-IP data packet for the client.
//
// Inputs:  prepareHeader(), sendStart(), sendStop(), relay(datagram).
// Outputs: toRadio ("rr" and "ss", for the radio's data port);
//          packetReady (each packet, for the rate meter and the client).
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

#include "net/Bytes.h"
#include "net/Output.h"
#include "relay/SequenceCounter.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrolink {

class StreamRelay {
public:
    static constexpr int kHeaderFirst = 164;  // 0xA4
    static constexpr int kHeaderSecond = 133; // 0x85
    static constexpr std::string_view kStartMessage = "rr";
    static constexpr std::string_view kStopMessage = "ss";
    static constexpr std::int32_t kDuplicateEvery = 24;
    static constexpr std::int32_t kPacingLimit = 1000;
    static constexpr std::size_t kMaxDatagram = 65536;

    StreamRelay();

    Output<ByteView> toRadio;
    Output<ByteView> packetReady;

    void prepareHeader();
    void sendStart();
    void sendStop();
    void relay(ByteView datagram);

    std::int32_t pacingCount() const { return m_pacingCount; }
    const SequenceCounter& sequence() const { return m_sequence; }

private:
    void emit();

    std::string m_header;
    Bytes m_workBuffer;
    std::int32_t m_pacingCount = 0;
    SequenceCounter m_sequence;
};

} // namespace ferrolink
