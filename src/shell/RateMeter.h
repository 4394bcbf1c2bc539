// RateMeter: turns the packets sent toward the client into a stream rate,
// for the main window (default mode). Qt-free and header-only.
//
// Inputs:  countPacket() for every packet sent, or countTotal() with a
//          running total kept elsewhere (the stream's thread counts, the
//          meter takes what is new since the last total); onTick() once a
//          second from a clock that lives outside.
// Output:  rateText, the samples per second of the last interval as plain
//          digits (240 samples per packet).
//
// The tally runs from 0 to 10000; the 10001st packet of one interval starts
// it again at 0, so the rate shown drops.
#pragma once

#include "base/Output.h"
#include "base/Text.h"

#include <cstdint>
#include <string>

namespace ferrolink {

class RateMeter {
public:
    static constexpr double kSamplesPerPacket = 240.0;
    static constexpr std::int32_t kTallyLimit = 10000;

    Output<std::string> rateText;

    void countPacket()
    {
        if (++m_tally > kTallyLimit)
            m_tally = 0;
    }

    void countTotal(std::uint64_t total)
    {
        // The tally runs round every kTallyLimit + 1 packets, as one count
        // at a time would make it.
        const std::uint64_t fresh = total - m_lastTotal;
        m_lastTotal = total;
        m_tally = static_cast<std::int32_t>((static_cast<std::uint64_t>(m_tally) + fresh) % (kTallyLimit + 1));
    }

    void onTick()
    {
        rateText.fire(realToText(m_tally * kSamplesPerPacket));
        m_tally = 0;
    }

    std::int32_t tally() const { return m_tally; }

private:
    std::int32_t m_tally = 0;
    std::uint64_t m_lastTotal = 0;
};

} // namespace ferrolink
