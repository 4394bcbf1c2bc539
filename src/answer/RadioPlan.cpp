#include "answer/RadioPlan.h"

#include "radio/SampleRates.h"

#include <algorithm>
#include <array>

namespace ferrolink {

namespace {

constexpr std::size_t kMax = RadioPlan::kMaxChannels;
using Members = std::bitset<kMax>;

constexpr int kFastestCode = SampleRates::kRates.back().code;

// a / b rounded toward minus infinity, b > 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The middle of the members' span, lowest band edge to highest, to the
// nearest hertz, a half rounding down. The edges are counted in half hertz
// (f ± R/2 is whole there), so their sum is the middle in quarter hertz. It
// lies between the lowest and highest member frequency, so it is an int32.
std::int32_t middleOf(std::span<const PlanChannel> channels, Members members)
{
    std::int64_t low = 0;
    std::int64_t high = 0;
    bool first = true;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (!members[i])
            continue;
        const std::int64_t twiceF = 2 * std::int64_t{channels[i].frequencyHz};
        const std::int64_t rate = channels[i].rateHz;
        low = first ? twiceF - rate : std::min(low, twiceF - rate);
        high = first ? twiceF + rate : std::max(high, twiceF + rate);
        first = false;
    }
    return static_cast<std::int32_t>(floorDiv(low + high + 1, 4));
}

// The slowest listed rate, with the radio at the members' middle, at which
// every member fits; none when not even the fastest holds them.
std::optional<RadioState> holding(std::span<const PlanChannel> channels, Members members)
{
    const std::int32_t centre = middleOf(channels, members);
    for (const SampleRate& rate : SampleRates::kRates) {
        const RadioState radio{centre, rate.code};
        bool all = true;
        for (std::size_t i = 0; i < channels.size() && all; ++i)
            all = !members[i] || fits(channels[i], radio);
        if (all)
            return radio;
    }
    return std::nullopt;
}

bool allFit(std::span<const PlanChannel> channels, Members members, RadioState radio)
{
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (members[i] && !fits(channels[i], radio))
            return false;
    }
    return true;
}

// One channel alone: at its frequency, at the rate that serves it.
RadioState alone(const PlanChannel& channel)
{
    return {channel.frequencyHz, SampleRates::serve(channel.rateHz).code};
}

// Indices from the most recent request to the least; ties to the later index.
std::array<std::size_t, kMax> byRecency(std::span<const PlanChannel> channels)
{
    std::array<std::size_t, kMax> order{};
    for (std::size_t i = 0; i < channels.size(); ++i) {
        std::size_t j = i;
        for (; j > 0 && channels[order[j - 1]].askedAt <= channels[i].askedAt; --j)
            order[j] = order[j - 1];
        order[j] = i;
    }
    return order;
}

} // namespace

bool fits(const PlanChannel& channel, RadioState radio)
{
    const std::int64_t offset = std::int64_t{channel.frequencyHz} - radio.frequencyHz;
    const std::int64_t distance = offset < 0 ? -offset : offset;
    return 20 * distance + 10 * std::int64_t{channel.rateHz} <= 9 * std::int64_t{SampleRates::rateOf(radio.rateCode)};
}

RadioPlan planRadio(std::span<const PlanChannel> given, RadioState now, std::optional<std::int32_t> fixedCentreHz)
{
    const std::span<const PlanChannel> channels = given.first(std::min(given.size(), kMax));
    Members every;
    for (std::size_t i = 0; i < channels.size(); ++i)
        every.set(i);

    RadioPlan plan;
    plan.radio = now;
    std::optional<std::size_t> latest;
    if (fixedCentreHz) {
        plan.radio = {*fixedCentreHz, kFastestCode};
    } else if (channels.size() == 1) {
        latest = 0;
        plan.radio = alone(channels[0]);
    } else if (channels.size() > 1) {
        const std::array<std::size_t, kMax> order = byRecency(channels);
        latest = order[0];
        if (!allFit(channels, every, now)) {
            Members chosen;
            chosen.set(order[0]);
            for (std::size_t k = 1; k < channels.size(); ++k) {
                Members trial = chosen;
                trial.set(order[k]);
                if (holding(channels, trial))
                    chosen = trial;
            }
            if (!allFit(channels, chosen, now))
                plan.radio = chosen.count() == 1 ? alone(channels[order[0]]) : *holding(channels, chosen);
        }
    }

    for (std::size_t i = 0; i < channels.size(); ++i)
        plan.silent[i] = i != latest && !fits(channels[i], plan.radio);
    plan.moves = plan.radio != now;
    return plan;
}

} // namespace ferrolink
