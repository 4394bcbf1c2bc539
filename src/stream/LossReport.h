// LossReport: the radio's datagrams lost on the way in, as the event loop
// tells them once a second: what is new to the log, the total since start
// to the window.
//
// Inputs:  onTick() once a second with the stream's running totals (the
//          datagrams dropped at the socket, those missing from the radio's
//          numbering, and the I/Q pairs they held) and the radio's rate in
//          force, which makes the pairs a time.
// Outputs: lost (unread, gaps, seconds) with what is new since the last
//          tick, when anything is; totalText on the first tick and whenever
//          the total grows:
//            Lost from the radio: none
//            Lost from the radio: 16,388 datagrams (4.1 s)
//
// Qt-free and header-only.
#pragma once

#include "base/Output.h"
#include "base/Text.h"

#include <cstdint>
#include <string>

namespace ferrolink {

class LossReport {
public:
    Output<std::uint64_t, std::uint64_t, double> lost;
    Output<std::string> totalText;

    void onTick(std::uint64_t unread, std::uint64_t gaps, std::uint64_t pairs, std::uint32_t radioHz)
    {
        const std::uint64_t newUnread = unread - m_unread;
        const std::uint64_t newGaps = gaps - m_gaps;
        const double seconds = radioHz == 0 ? 0.0 : static_cast<double>(pairs - m_pairs) / radioHz;
        m_unread = unread;
        m_gaps = gaps;
        m_pairs = pairs;
        const bool fresh = newUnread + newGaps > 0;
        if (fresh) {
            m_seconds += seconds;
            lost.fire(newUnread, newGaps, seconds);
        }
        if (fresh || !m_told) {
            m_told = true;
            totalText.fire(text());
        }
    }

    std::string text() const
    {
        const std::uint64_t total = m_unread + m_gaps;
        if (total == 0)
            return "Lost from the radio: none";
        return "Lost from the radio: " + groupedIntegerText(total) + (total == 1 ? " datagram (" : " datagrams (")
               + durationText(m_seconds) + ")";
    }

private:
    std::uint64_t m_unread = 0;
    std::uint64_t m_gaps = 0;
    std::uint64_t m_pairs = 0;
    double m_seconds = 0.0;
    bool m_told = false;
};

} // namespace ferrolink
