/*
 * Compares each tick's datagram total with the last one: a change ends a quiet spell, and a still
 * total while wanted asks again.
 */
#include "radio/RadioWatch.h"

namespace ferrolink {

void RadioWatch::want(bool wanted)
{
    if (wanted == m_wanted)
        return; // another client's run while one runs: the same stream
    m_wanted = wanted;
    m_counting = false;
}

void RadioWatch::onTick(std::uint64_t datagrams)
{
    // The total is kept even while unwanted, so later ticks compare with a current value.
    const bool fresh = datagrams != m_lastTotal;
    m_lastTotal = datagrams;
    if (fresh && m_quiet) {
        m_quiet = false;
        back.fire();
    }
    if (!m_wanted)
        return;
    if (!m_counting) {
        m_counting = true;
        return;
    }
    if (fresh)
        return;
    if (!m_quiet) {
        m_quiet = true;
        quiet.fire();
    }
    resend.fire();
}

} // namespace ferrolink
