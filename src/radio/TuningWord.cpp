#include "radio/TuningWord.h"

#include <cmath>

namespace ferrolink {

std::uint32_t tuningWord(std::int32_t frequencyHz)
{
    // 2^32 / 122,880,000 = 65,536 / 1,875, and |f| * 65,536 < 2^47.
    constexpr std::int64_t kNumerator = 65'536;
    constexpr std::int64_t kDenominator = 1'875;
    const std::int64_t scaled = std::int64_t{frequencyHz} * kNumerator;
    // Integer division truncates toward zero, which is already the ceiling
    // for negative quotients; positive ones need rounding up.
    const std::int64_t ceiling = scaled >= 0 ? (scaled + kDenominator - 1) / kDenominator
                                             : scaled / kDenominator;
    return static_cast<std::uint32_t>(ceiling);
}

std::uint32_t tuningWordFromDouble(std::int32_t frequencyHz)
{
    const double quotient = static_cast<double>(frequencyHz) / static_cast<double>(kReferenceHz);
    const double word = quotient * 4294967296.0 + 0.5;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::nearbyint(word)));
}

std::array<std::uint8_t, 4> tuningWordBytes(std::uint32_t word)
{
    return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
}

} // namespace ferrolink
