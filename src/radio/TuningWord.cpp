#include "radio/TuningWord.h"

#include "base/LittleEndian.h"
#include "radio/RadioClock.h"

namespace ferrolink {

std::uint32_t tuningWord(std::int32_t frequencyHz)
{
    // 2^32 / 122,880,000 = 65,536 / 1,875, and |f| * 65,536 < 2^47.
    constexpr std::int64_t kNumerator = 65'536;
    constexpr std::int64_t kDenominator = kRadioClockHz / kNumerator;
    static_assert(kDenominator * kNumerator == kRadioClockHz);
    const std::int64_t scaled = std::int64_t{frequencyHz} * kNumerator;
    // Integer division truncates toward zero, which is already the ceiling
    // for negative quotients; positive ones need rounding up.
    const std::int64_t ceiling = scaled >= 0 ? (scaled + kDenominator - 1) / kDenominator : scaled / kDenominator;
    return static_cast<std::uint32_t>(ceiling);
}

std::array<std::uint8_t, 4> tuningWordBytes(std::uint32_t word)
{
    return le::bytes<4>(word);
}

} // namespace ferrolink
