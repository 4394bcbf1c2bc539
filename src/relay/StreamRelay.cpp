#include "relay/StreamRelay.h"

#include "net/Text.h"

namespace ferrolink {

StreamRelay::StreamRelay()
{
    // Sized once for the largest datagram, so relaying never allocates.
    m_workBuffer.reserve(kMaxDatagram + 2);
}

void StreamRelay::prepareHeader()
{
    m_header = fillTemplate("%1%2", {oneByte(kHeaderFirst), oneByte(kHeaderSecond)});
}

void StreamRelay::sendStart()
{
    toRadio.fire(bytesOf(kStartMessage));
}

void StreamRelay::sendStop()
{
    toRadio.fire(bytesOf(kStopMessage));
}

void StreamRelay::relay(ByteView datagram)
{
    if (datagram.empty())
        return; // an empty datagram carries nothing: no packet, no count

    const ByteView header = bytesOf(m_header);
    m_workBuffer.assign(header.begin(), header.end());
    m_workBuffer.insert(m_workBuffer.end(), datagram.begin(), datagram.end());

    if (++m_pacingCount > kPacingLimit)
        m_pacingCount = 0;
    if (m_pacingCount == kDuplicateEvery) {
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
