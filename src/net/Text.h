// The small text helpers shared by the modules: numbers to text, one-byte
// strings and template filling. Texts are byte strings held in std::string.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ferrolink {

// Decimal digits, with a leading "-" for negative values.
std::string integerToText(std::int64_t value);

// At most 15 significant digits in plain decimal notation, never in exponent
// form; trailing zeros after the point and a trailing point are removed, so
// a whole number prints as plain digits.
std::string realToText(double value);

// A one-byte string holding the low 8 bits of n (13 gives 0x0D).
std::string oneByte(std::int64_t n);

// Fills a template in one pass: "%i" (i from 1 to the number of parameters)
// becomes parameter i, "%%" becomes "%". A "%" followed by digits that do
// not form the number of a parameter (for example "%12" with two parameters)
// stays as it is. Inserted text is not scanned again.
std::string fillTemplate(std::string_view templ, std::initializer_list<std::string_view> params);

} // namespace ferrolink
