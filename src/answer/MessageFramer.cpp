/*
 * Frames messages by gathering the two header bytes first, then copying as much of the declared
 * length as the chunk holds, firing and resetting once the buffer is full.
 */
#include "answer/MessageFramer.h"

#include <algorithm>

namespace ferrolink {

MessageFramer::MessageFramer()
{
    m_buffer.reserve(kMaxMessage);
}

void MessageFramer::feed(ByteView chunk)
{
    std::size_t at = 0;
    while (at < chunk.size() && !m_failed) {
        if (m_expected == 0) {
            // Gather the header a byte at a time: it may be split too.
            m_buffer.push_back(chunk[at++]);
            if (m_buffer.size() < sdrip::kHeaderSize)
                continue;
            m_expected = messageLength(m_buffer[0], m_buffer[1]);
            if (m_expected == 0) {
                m_failed = true;
                m_buffer.clear();
                return;
            }
        }
        // Takes only what the current message still lacks, so the rest of the chunk starts the
        // next header; e.g. expected 10 with 4 held and 20 left takes 6.
        const std::size_t take = std::min(m_expected - m_buffer.size(), chunk.size() - at);
        m_buffer.insert(m_buffer.end(), chunk.begin() + static_cast<std::ptrdiff_t>(at),
                        chunk.begin() + static_cast<std::ptrdiff_t>(at + take));
        at += take;
        if (m_buffer.size() == m_expected) {
            messageFramed.fire(m_buffer);
            m_buffer.clear();
            m_expected = 0;
        }
    }
}

} // namespace ferrolink
