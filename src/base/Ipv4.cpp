/*
 * Parses dotted text one part per pass, shifting each part in so that the first part ends in the
 * top byte.
 */
#include "base/Ipv4.h"

#include <charconv>

namespace ferrolink::ipv4 {

std::optional<std::uint32_t> parse(std::string_view text)
{
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        const std::string_view digits = text.substr(0, dot);
        // The first three parts must end at a dot and the last must not, so three or five parts
        // fail. A leading zero or a fourth digit also fails.
        if ((part < 3) != (dot != std::string_view::npos) || digits.empty() || digits.size() > 3
            || (digits.size() > 1 && digits[0] == '0'))
            return std::nullopt;
        unsigned value = 0;
        const char* end = digits.data() + digits.size();
        const auto [stop, failure] = std::from_chars(digits.data(), end, value);
        if (failure != std::errc{} || stop != end || value > 255)
            return std::nullopt;
        address = address << 8 | value;
        text.remove_prefix(part < 3 ? dot + 1 : text.size());
    }
    return address;
}

} // namespace ferrolink::ipv4
