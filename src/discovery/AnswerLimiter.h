// AnswerLimiter: decides which discovery requests get an answer, so that a
// flood of requests costs little and sends out little.
//
// Clients ask in short bursts: CuteSDR twice at once (the subnet's
// broadcast address, then 255.255.255.255), SoapyNetSDR four times per
// interface, gr-osmosdr twice about 110 ms apart (its own search, then its
// SoapySDR backend's). So each source gets kBurst answers at once and then
// one per kSourceInterval; all sources together get kGlobalBurst at once and
// then one per kGlobalInterval. A request over either limit is not
// answered; one that is refused takes nothing from either allowance.
//
// Each limit keeps one time: when its whole burst will be back. An answer
// moves it one interval on (from now, if it lay in the past); a request
// that would move it more than a burst's worth of intervals past now is
// refused.
//
// Sources live in a fixed table of kMaxSources entries, so a flood from
// spoofed sources costs fixed memory and a short scan per request. An entry
// whose burst is whole again is free: forgetting it changes nothing. An
// entry is held only within a second of its source's last answer, and the
// global limit lets fewer than kMaxSources answers out in a second, so the
// table never fills; were it full, a new source would get no answer until
// an entry is free, and a source being held back is never forgotten.
//
// The clock is the caller's: allow() takes the time of the request.
// Addresses are IPv4 in host order.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ferrolink {

class AnswerLimiter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kBurst = 4;
    static constexpr Clock::duration kSourceInterval = std::chrono::milliseconds(250);
    static constexpr int kGlobalBurst = 32;
    static constexpr Clock::duration kGlobalInterval = std::chrono::microseconds(31'250); // 32 a second
    static constexpr std::size_t kMaxSources = 64;

    // True when a request from `source` at `now` is to be answered; the
    // answer is then counted.
    bool allow(std::uint32_t source, Clock::time_point now);

    // Entries not free at `now`.
    std::size_t sourcesHeld(Clock::time_point now) const;

private:
    struct Entry {
        std::uint32_t source = 0;
        Clock::time_point whole{}; // the burst is back; free from then on
    };

    std::array<Entry, kMaxSources> m_entries{};
    Clock::time_point m_globalWhole{};
};

} // namespace ferrolink
