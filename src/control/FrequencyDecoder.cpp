#include "control/FrequencyDecoder.h"

namespace ferrolink {

void FrequencyDecoder::feed(ByteView chunk)
{
    for (const std::uint8_t x : chunk) {
        if (x == kOpeningByte) {
            m_active = !m_active;
            m_position = 0;
            continue;
        }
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
        case 5: m_byte5 = x; break;
        case 6: m_byte6 = x; break;
        case 7: m_byte7 = x; break;
        case 8: {
            m_byte8 = x;
            const std::uint32_t hertz = m_byte5 | (std::uint32_t{m_byte6} << 8)
                | (std::uint32_t{m_byte7} << 16) | (std::uint32_t{m_byte8} << 24);
            // 2^31 Hz and above arrive as negative numbers (same 32 bits).
            frequencyDecoded.fire(static_cast<std::int32_t>(hertz));
            m_active = false;
            break;
        }
        default: break;
        }
    }
    m_active = false;
}

} // namespace ferrolink
