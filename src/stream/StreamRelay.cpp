#include "stream/StreamRelay.h"

namespace ferrolink {

StreamRelay::StreamRelay()
{
    // Sized once for the largest datagram, so relaying never allocates.
    m_workBuffer.reserve(kMaxDatagram + kHeader.size());
}

void StreamRelay::relay(ByteView datagram)
{
    if (datagram.empty())
        return; // an empty datagram carries nothing: no packet, no count

    m_workBuffer.assign(kHeader.begin(), kHeader.end());
    m_workBuffer.insert(m_workBuffer.end(), datagram.begin(), datagram.end());

    if (++m_pacingCount == kDuplicateEvery) {
        m_pacingCount = 0;
        emit();
        emit();
    } else {
        emit();
    }
    m_workBuffer.clear();
}

void StreamRelay::emit()
{
    // The number is stamped straight into the work buffer: stamping writes
    // the same offsets every time, so a second emit of the same datagram
    // sends the same bytes with the next number.
    m_sequence.advance();
    m_sequence.stamp(m_workBuffer);
    packetReady.fire(m_workBuffer);
}

} // namespace ferrolink
