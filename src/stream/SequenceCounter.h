// SequenceCounter: the 16-bit sequence number of SDR-IP data packets,
// kept as two 8-bit counters with a carry. Numbers run 1, 2, ... 65535, 0,
// 1, ...: the first packet carries 1 and the 65536th carries 0.
#pragma once

#include "base/Bytes.h"

#include <cstdint>

namespace ferrolink {

class SequenceCounter {
public:
    // Moves to the next sequence number.
    void advance()
    {
        if (++m_low == 0)
            ++m_high;
    }

    // Writes the low byte at offset 2 and the high byte at offset 3, each
    // only where the packet is long enough; never lengthens the packet.
    void stamp(MutableByteView packet) const
    {
        if (packet.size() > 2)
            packet[2] = m_low;
        if (packet.size() > 3)
            packet[3] = m_high;
    }

    std::uint16_t number() const { return static_cast<std::uint16_t>(m_high << 8 | m_low); }

private:
    std::uint8_t m_low = 0;
    std::uint8_t m_high = 0;
};

} // namespace ferrolink
