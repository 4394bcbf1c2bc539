// SampleRates: the HiQSDR's sample rates and how a client's rate is served.
//
// The radio divides its 122.88 MHz clock by 64 and then by (code + 1), so
// rate code c gives 1,920,000 / (c + 1) samples per second. Not every code
// is usable over its 100 Mbit link; kRates lists the ones the radio is
// known to stream, slowest first.
//
// A client gets exactly the rate it asks for, kept within kMinClientHz to
// kMaxClientHz. The radio runs at the slowest listed rate at or above it
// (the fastest, 960 kHz, for anything above that), and the stream is
// resampled from the radio's rate to the client's where the two differ. So
// frequencies are true whatever the client believes about the rate; above
// 960 kHz the band beyond the radio's ±480 kHz carries nothing.
#pragma once

#include "radio/RadioClock.h"
#include "radio/RateChoice.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ferrolink {

struct SampleRate {
    int code;
    std::uint32_t hz;
};

// A client's rate as served: the radio's rate code, what the radio
// delivers, and what the client gets.
struct ServedRate {
    int code;
    std::uint32_t radioHz;
    std::uint32_t clientHz;

    friend constexpr bool operator==(ServedRate, ServedRate) = default;
};

class SampleRates {
public:
    static constexpr std::uint32_t kClockDivider = 64;
    // The rates a client may have: SDR-IP's own range runs to 2 MHz.
    static constexpr std::uint32_t kMinClientHz = 8'000;
    static constexpr std::uint32_t kMaxClientHz = 2'048'000;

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

    // How a request is served (see above).
    static constexpr ServedRate serve(std::uint32_t requestedHz)
    {
        const std::uint32_t clientHz = std::clamp(requestedHz, kMinClientHz, kMaxClientHz);
        for (const SampleRate& rate : kRates) {
            if (rate.hz >= clientHz)
                return {rate.code, rate.hz, clientHz};
        }
        return {kRates.back().code, kRates.back().hz, clientHz};
    }

    // The rate code of one of the window's choices: its buttons 1, 2 and 3
    // are the three slowest rates.
    static constexpr int codeOf(RateChoice choice) { return kRates[static_cast<std::size_t>(choice) - 1].code; }

    // The window's choice showing a rate code, if it is one of its three.
    static constexpr std::optional<RateChoice> windowChoice(int code)
    {
        for (RateChoice choice : {RateChoice::Rate50kHz, RateChoice::Rate100kHz, RateChoice::Rate200kHz}) {
            if (codeOf(choice) == code)
                return choice;
        }
        return std::nullopt;
    }
};

} // namespace ferrolink
