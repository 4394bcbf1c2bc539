// Numbers to text, for the window's displays and the log.
#pragma once

#include <cstdint>
#include <string>

namespace ferrolink {

// Decimal digits, with a leading "-" for negative values.
std::string integerToText(std::int64_t value);

// At most 15 significant digits in plain decimal notation, never in exponent
// form; trailing zeros after the point and a trailing point are removed, so
// a whole number prints as plain digits.
std::string realToText(double value);

// Decimal digits in groups of three: "16,388".
std::string groupedIntegerText(std::uint64_t value);

// A span of time for people: "4.1 s" from a tenth of a second up, "2.5 ms"
// below it (one decimal, rounded to nearest).
std::string durationText(double seconds);

} // namespace ferrolink
