// Numbers to text, for the window's displays.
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

} // namespace ferrolink
