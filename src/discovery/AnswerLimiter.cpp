#include "discovery/AnswerLimiter.h"

#include <algorithm>

namespace ferrolink {

namespace {

using Clock = AnswerLimiter::Clock;

// Sets `next` to the time the limit's burst is whole again after one more
// answer at `now`; false when that answer would go over the limit.
bool advance(Clock::time_point whole, Clock::time_point now, Clock::duration interval, int burst,
             Clock::time_point& next)
{
    next = std::max(whole, now) + interval;
    return next - now <= interval * burst;
}

} // namespace

bool AnswerLimiter::allow(std::uint32_t source, Clock::time_point now)
{
    Entry* entry = nullptr;
    Entry* free = nullptr;
    for (Entry& candidate : m_entries) {
        if (candidate.whole <= now) {
            if (!free)
                free = &candidate;
        } else if (candidate.source == source) {
            entry = &candidate;
            break;
        }
    }
    if (!entry) {
        if (!free)
            return false; // a table full of sources still held back: a flood
        entry = free;
        entry->source = source;
    }

    Clock::time_point sourceNext;
    Clock::time_point globalNext;
    if (!advance(entry->whole, now, kSourceInterval, kBurst, sourceNext)
        || !advance(m_globalWhole, now, kGlobalInterval, kGlobalBurst, globalNext))
        return false;
    entry->whole = sourceNext;
    m_globalWhole = globalNext;
    return true;
}

std::size_t AnswerLimiter::sourcesHeld(Clock::time_point now) const
{
    return static_cast<std::size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [now](const Entry& entry) { return entry.whole > now; }));
}

} // namespace ferrolink
