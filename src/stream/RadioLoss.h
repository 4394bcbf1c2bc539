// RadioLoss: counts the radio's datagrams that never reached the stream.
//
// Two ways a datagram is lost on its way in, told apart:
//   unread  the kernel dropped it at the radio socket because the stream's
//           thread did not read in time (its receive buffer was full). The
//           kernel counts these per socket; with SO_RXQ_OVFL each datagram
//           carries that count, as it stood when the datagram was queued,
//           so the difference between two datagrams is exact however many
//           were dropped between them.
//   gaps    lost before the socket (on the wire, in a switch): the radio
//           numbers its datagrams in their first byte, modulo 256
//           (RadioDatagram.h), so a gap in the numbers shows them.
// Where the kernel's count explains a gap, the datagrams are counted once,
// as unread: of a gap of g (the numbers' distance less one, modulo 256)
// with d dropped at the socket, d are unread and (g - d) modulo 256 are
// gaps. A gap of 256 or more on the wire shows as its remainder.
//
// A new start (restart(): "rr" went out, or the radio was quiet and is
// asked again) takes the next datagram's number as it comes; only the
// kernel's count reaches across it. The numbering is believed only once
// kTrustAfter datagrams in a row have followed each other in order since
// the start, so that a source which does not number its datagrams (a
// constant or random first byte) never shows a loss that is not there; the
// kernel's count is believed from the first datagram.
//
// Input:  datagram(sequence byte, the kernel's count) for each datagram.
// Output: its return value, the datagrams lost right before this one; the
//         totals since construction.
//
// Threads: the stream's thread only. Nothing is allocated.
#pragma once

#include <cstdint>

namespace ferrolink {

class RadioLoss {
public:
    // Datagrams in order in a row before a gap in the numbering is believed.
    static constexpr int kTrustAfter = 4;

    struct Totals {
        std::uint64_t unread = 0; // dropped at the socket: not read in time
        std::uint64_t gaps = 0;   // missing from the radio's numbering
    };

    // The next datagram's number is a new start.
    void restart();
    // A fresh socket: its kernel count starts again from 0. Also a restart.
    void newSocket();
    // One datagram that arrived: its first byte and the kernel's cumulative
    // drop count that came with it (0 when none came). Returns how many
    // datagrams were lost right before it.
    std::uint64_t datagram(std::uint8_t sequence, std::uint32_t socketDrops);

    const Totals& totals() const { return m_totals; }
    // The kernel's count as of the last datagram.
    std::uint32_t socketDrops() const { return m_socketDrops; }

private:
    Totals m_totals;
    std::uint32_t m_socketDrops = 0; // the kernel's count at the last datagram
    bool m_started = false;          // a datagram seen since the last start
    std::uint8_t m_expected = 0;     // the number the next datagram should carry
    int m_inOrder = 0;               // datagrams in order since the start, up to kTrustAfter
};

} // namespace ferrolink
