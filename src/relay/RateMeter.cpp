/*
 * Each tick reports m_tally times kSamplesPerPacket as text, then zeroes the tally.
 */
#include "relay/RateMeter.h"

#include "base/Text.h"

namespace ferrolink {

void RateMeter::onTick()
{
    const double rate = m_tally * kSamplesPerPacket;
    rateText.fire(realToText(rate));
    m_tally = 0;
}

} // namespace ferrolink
