// The HiQSDR's reference clock. Its tuning word and its sample rates are
// fractions of it, and it is the A/D clock a receiver reports.
#pragma once

#include <cstdint>

namespace ferrolink {

inline constexpr std::uint32_t kRadioClockHz = 122'880'000;

} // namespace ferrolink
