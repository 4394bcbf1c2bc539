// RadioState: what the radio was last told, frequency and rate code, as a
// value that modules outside the radio's control read without holding on to
// RadioControl itself.
#pragma once

#include <cstdint>

namespace ferrolink {

struct RadioState {
    // 14 MHz: where the radio starts and where a window choice of rate sets
    // it back to.
    static constexpr std::int32_t kDefaultFrequencyHz = 14'000'000;
    // The rate code of the state before the first block, which nobody
    // chose: 37 is none of the radio's listed rates (it would give 50,526
    // samples/s). The start sequence's first block sets a rate (100 kHz,
    // code 19), so 37 goes out only in a block sent before any rate was
    // set: a tune or a resend first, as tests and fuzz rigs do.
    static constexpr int kInitialRateCode = 37;

    std::int32_t frequencyHz = kDefaultFrequencyHz;
    int rateCode = kInitialRateCode;

    friend constexpr bool operator==(RadioState, RadioState) = default;
};

} // namespace ferrolink
