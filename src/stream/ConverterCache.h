// ConverterCache: rate converters that streams let go, kept for the next
// stream at the same rates.
//
// A new Resampler runs a thousand calls on silence before it is ready (its
// buffers grown for good), some milliseconds of the event loop's time; a
// client that runs, stops and runs again, or programs that come and go at
// the usual rates, would pay that each time, their replies waiting behind
// it. take() hands out a kept converter of the same rates and width, reset
// (a few datagrams' worth of silence), or else a new one; give() keeps a
// spent one, the oldest going when more than kCapacity are kept. clear()
// lets them all go, for the memory, once nothing has run for a while.
//
// The event loop's thread only; the converters it holds belong to no
// stream.
#pragma once

#include "stream/Resampler.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace ferrolink {

class ConverterCache {
public:
    static constexpr std::size_t kCapacity = 16;

    // Nothing when no converter can be made.
    std::unique_ptr<Resampler> take(std::uint32_t inputHz, std::uint32_t outputHz, bool wide)
    {
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            Resampler& kept = **it;
            if (kept.inputHz() == inputHz && kept.outputHz() == outputHz && kept.isWide() == wide) {
                std::unique_ptr<Resampler> found = std::move(*it);
                m_kept.erase(it);
                found->reset();
                ++m_reused;
                return found;
            }
        }
        return Resampler::create(inputHz, outputHz, wide);
    }

    void give(std::unique_ptr<Resampler> spent)
    {
        if (!spent)
            return;
        m_kept.push_back(std::move(spent));
        if (m_kept.size() > kCapacity)
            m_kept.pop_front();
    }

    void clear() { m_kept.clear(); }

    std::size_t size() const { return m_kept.size(); }
    // Converters handed out again rather than made.
    std::uint64_t reused() const { return m_reused; }

private:
    std::deque<std::unique_ptr<Resampler>> m_kept; // oldest first
    std::uint64_t m_reused = 0;
};

} // namespace ferrolink
