/*
 * Formats numbers and fills templates as text. realToText writes a double in plain decimal, never
 * with an exponent, rounded to 15 significant digits without trailing zeros; fillTemplate replaces
 * %1, %2 ... with parameters.
 */
#include "net/Text.h"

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
    // -0.0 compares equal to 0.0, so both give "0".
    if (value == 0.0)
        return "0";

    // "%.14e" rounds to 15 significant digits: d.dddddddddddddde±x.
    char scientific[32];
    // 1234.5 becomes "1.23450000000000e+03".
    std::snprintf(scientific, sizeof scientific, "%.14e", value);
    std::string_view text(scientific);

    std::string result;
    // The sign is kept aside; the rest works on the magnitude.
    if (text.front() == '-') {
        result += '-';
        text.remove_prefix(1);
    }
    const std::size_t ePos = text.find('e');
    // atoi reads the signed exponent: "+03" gives 3, "-03" gives -3.
    const int exponent = std::atoi(std::string(text.substr(ePos + 1)).c_str());
    std::string digits;
    for (char c : text.substr(0, ePos))
        if (c != '.')
            digits += c;
    // "123450000000000" shrinks to "12345"; at least one digit always remains.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    // The first digit stands for 10^exponent.
    if (exponent < 0) {
        // 0.00125 gives digits "125" and exponent -3: "0." then two zeros then "125", that is
        // "0.00125".
        result += "0.";
        result.append(static_cast<std::size_t>(-exponent - 1), '0');
        result += digits;
    } else {
        // Exponent 3 means four whole digits: "12345" becomes "1234.5"; 1e20 has digits "1",
        // padded with twenty zeros.
        const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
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

std::string oneByte(std::int64_t n)
{
    // Only the low 8 bits are kept: 300 gives byte 44, -1 gives 255.
    return std::string(1, static_cast<char>(static_cast<std::uint8_t>(n & 0xFF)));
}

std::string fillTemplate(std::string_view templ, std::initializer_list<std::string_view> params)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::string result;
    result.reserve(templ.size());
    std::size_t i = 0;
    while (i < templ.size()) {
        const char c = templ[i];
        if (c != '%') {
            result += c;
            ++i;
            continue;
        }
        // "%%" writes one literal percent sign.
        if (i + 1 < templ.size() && templ[i + 1] == '%') {
            result += '%';
            i += 2;
            continue;
        }
        std::size_t end = i + 1;
        while (end < templ.size() && isDigit(templ[end]))
            ++end;
        const std::string_view number = templ.substr(i + 1, end - i - 1);
        std::size_t index = 0;
        // A reference has one to nine digits and no leading zero, so "%0" and "%01" are not
        // references.
        bool valid = !number.empty() && number.size() <= 9 && number.front() != '0';
        for (char d : number)
            index = index * 10 + static_cast<std::size_t>(d - '0');
        valid = valid && index >= 1 && index <= params.size();
        if (valid) {
            // Digits are taken greedily and 1-based: with two parameters "%12" is invalid rather
            // than the first one followed by "2".
            result += *(params.begin() + (index - 1));
            i = end;
        } else {
            // An invalid reference keeps its '%' and goes on with the next character, so "%3" with
            // two parameters stays "%3".
            result += '%';
            ++i;
        }
    }
    return result;
}

} // namespace ferrolink
