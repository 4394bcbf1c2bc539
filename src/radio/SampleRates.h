// SampleRates: the HiQSDR's sample rates and how a requested rate is served.
//
// The radio divides its 122.88 MHz clock by 64 and then by (code + 1), so
// rate code c gives 1,920,000 / (c + 1) samples per second. Not every code
// is usable over its 100 Mbit link; kRates lists the ones the radio is
// known to stream, slowest first.
//
// A client asks for a rate in hertz and is served by the listed rate nearest
// to it by ratio (the larger of actual/requested and requested/actual is
// smallest; on a tie the faster rate, so the band asked for fits). Clients
// that read the rate back get the true one either way; clients that keep
// their own idea of it see frequencies scaled by actual/requested, and the
// nearest rate keeps that error smallest.
#pragma once

#include "radio/RadioClock.h"
#include "radio/RadioControl.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ferrolink {

struct SampleRate {
    int code;
    std::uint32_t hz;
};

class SampleRates {
public:
    static constexpr std::uint32_t kClockDivider = 64;

    static constexpr std::array<SampleRate, 7> kRates = {{
        {39, 48'000},
        {19, 96'000},
        {9, 192'000},
        {7, 240'000},
        {4, 384'000},
        {3, 480'000},
        {1, 960'000},
    }};

    // Samples per second that a rate code gives.
    static constexpr std::uint32_t rateOf(int code)
    {
        return kRadioClockHz / kClockDivider / static_cast<std::uint32_t>((code & 0xFF) + 1);
    }

    // The listed rate that serves a request best (see above).
    static constexpr SampleRate choose(std::uint32_t requestedHz)
    {
        if (requestedHz <= kRates.front().hz)
            return kRates.front();
        for (std::size_t i = 1; i < kRates.size(); ++i) {
            if (requestedHz > kRates[i].hz)
                continue;
            // Between two neighbours a and b: b/r <= r/a compares, without
            // division or rounding, as a * b <= r * r.
            const std::uint64_t below = kRates[i - 1].hz;
            const std::uint64_t above = kRates[i].hz;
            const std::uint64_t r = requestedHz;
            return below * above <= r * r ? kRates[i] : kRates[i - 1];
        }
        return kRates.back();
    }

    // The window's choice showing a rate code, if it is one of its three.
    static constexpr std::optional<RateChoice> windowChoice(int code)
    {
        for (RateChoice choice : {RateChoice::Rate50kHz, RateChoice::Rate100kHz, RateChoice::Rate200kHz}) {
            if (RadioControl::rateCode(choice) == code)
                return choice;
        }
        return std::nullopt;
    }
};

} // namespace ferrolink
