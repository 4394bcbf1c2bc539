/*
 * Turns numbers into text for displays and the log; each function stands alone and keeps no state.
 * Reals go through a 15-digit scientific rendering, which is then rewritten as plain decimal.
 */
#include "base/Text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ferrolink {

std::string integerToText(std::int64_t value)
{
    return std::to_string(value);
}

std::string realToText(double value)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    // Negative zero compares equal to zero, so it prints as "0" too.
    if (value == 0.0)
        return "0";

    // "%.14e" rounds to 15 significant digits: d.dddddddddddddde±x.
    char scientific[32];
    std::snprintf(scientific, sizeof scientific, "%.14e", value);
    std::string_view text(scientific);

    std::string result;
    if (text.front() == '-') {
        result += '-';
        text.remove_prefix(1);
    }
    const std::size_t ePos = text.find('e');
    const int exponent = std::atoi(std::string(text.substr(ePos + 1)).c_str());
    std::string digits;
    for (char c : text.substr(0, ePos))
        if (c != '.')
            digits += c;
    // At least one digit stays: 1.25000000000000e-02 leaves "125".
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    // The first digit stands for 10^exponent.
    if (exponent < 0) {
        // Exponent -2 with digits "125" gives "0.", then one zero, then "125": 0.0125.
        result += "0.";
        result.append(static_cast<std::size_t>(-exponent - 1), '0');
        result += digits;
    } else {
        const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
        // Exponent 3 means four whole digits, so "12" becomes 1200 and "12345" becomes 1234.5.
        if (digits.size() <= wholeDigits) {
            result += digits;
            result.append(wholeDigits - digits.size(), '0');
        } else {
            result += digits.substr(0, wholeDigits);
            result += '.';
            result += digits.substr(wholeDigits);
        }
    }
    return result;
}

std::string groupedIntegerText(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string result;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it. 16388 has
        // five digits, so the only comma goes before index 2, giving 16,388.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            result += ',';
        result += digits[i];
    }
    return result;
}

std::string durationText(double seconds)
{
    char text[48];
    // 99.95 ms and more would round to "100.0 ms": seconds from there.
    if (seconds >= 0.09995)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else
        std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000.0);
    return text;
}

} // namespace ferrolink
