// RadioState: what the radio was last told, frequency and rate code, as a
// value that modules outside the radio's control read without holding on to
// RadioControl itself.
#pragma once

#include <cstdint>

namespace ferrolink {

struct RadioState {
    static constexpr std::int32_t kDefaultFrequencyHz = 14'000'000;
    static constexpr int kInitialRateCode = 37;

    std::int32_t frequencyHz = kDefaultFrequencyHz;
    int rateCode = kInitialRateCode;

    friend constexpr bool operator==(RadioState, RadioState) = default;
};

} // namespace ferrolink
