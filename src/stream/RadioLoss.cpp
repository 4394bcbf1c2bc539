#include "stream/RadioLoss.h"

namespace ferrolink {

void RadioLoss::restart()
{
    m_started = false;
    m_inOrder = 0;
}

void RadioLoss::newSocket()
{
    m_socketDrops = 0;
    restart();
}

std::uint64_t RadioLoss::datagram(std::uint8_t sequence, std::uint32_t socketDrops)
{
    // The kernel's count only grows; it wraps at 2^32.
    const std::uint32_t unread = socketDrops - m_socketDrops;
    m_socketDrops = socketDrops;
    std::uint64_t gaps = 0;
    if (m_started) {
        // What the numbers say is missing beyond what the kernel dropped,
        // modulo 256: 0 when they agree.
        const auto beyond = static_cast<std::uint8_t>(sequence - m_expected - unread);
        if (beyond == 0) {
            if (m_inOrder < kTrustAfter)
                ++m_inOrder;
        } else if (m_inOrder >= kTrustAfter) {
            gaps = beyond;
        } else {
            m_inOrder = 0; // not numbered, or not yet believed
        }
    }
    m_started = true;
    m_expected = static_cast<std::uint8_t>(sequence + 1);
    m_totals.unread += unread;
    m_totals.gaps += gaps;
    return unread + gaps;
}

} // namespace ferrolink
