// The HiQSDR tuning word: the receive frequency as a fraction of the
// 122.88 MHz reference clock (RadioClock.h), scaled to 2^32 (one unit is
// about 0.0286 Hz).
#pragma once

#include <array>
#include <cstdint>

namespace ferrolink {

// ceil(f * 2^32 / 122,880,000) modulo 2^32. Rounds up, also for negative
// frequencies; frequencies at or above the reference wrap around.
std::uint32_t tuningWord(std::int32_t frequencyHz);

// The word's four bytes, least significant first.
std::array<std::uint8_t, 4> tuningWordBytes(std::uint32_t word);

} // namespace ferrolink
