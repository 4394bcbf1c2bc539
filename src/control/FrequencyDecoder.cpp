/*
 * Scans each chunk byte by byte for frequency requests. An opening byte toggles collection and
 * restarts the position count. The following bytes are checked or stored according to their
 * position, and the fourth frequency byte fires the decoded value.
 */
#include "control/FrequencyDecoder.h"

#include "base/LittleEndian.h"

namespace ferrolink {

void FrequencyDecoder::feed(ByteView chunk)
{
    for (const std::uint8_t x : chunk) {
        if (x == kOpeningByte) {
            m_active = !m_active;
            m_position = 0;
            continue;
        }
        // Past 100 bytes, the position wraps back to 0.
        if (++m_position > kPositionLimit)
            m_position = 0;
        if (!m_active)
            continue;
        switch (m_position) {
        case 4:
            if (x != 0x00) {
                m_active = false;
                m_position = 0;
            }
            break;
        case 5:
        case 6:
        case 7:
            m_frequency[static_cast<std::size_t>(m_position - 5)] = x;
            break;
        // For example, frequency bytes 40 42 0F 00 give 0x000F4240, which is 1000000 Hz.
        case 8: {
            m_frequency[3] = x;
            // 2^31 Hz and above arrive as negative numbers (same 32 bits).
            frequencyDecoded.fire(static_cast<std::int32_t>(le::get32(m_frequency.data())));
            m_active = false;
            break;
        }
        default:
            break;
        }
    }
    m_active = false;
}

} // namespace ferrolink
