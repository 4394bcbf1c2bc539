// Helpers shared by the core tests: bytes written as they appear on the
// wire, and output targets that collect what an output fires.
#pragma once

#include "base/Bytes.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrolink::test {

// "0A 00 20" -> {0x0A, 0x00, 0x20}. Whitespace between bytes is optional.
inline Bytes hex(std::string_view text)
{
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9')
            return static_cast<std::uint8_t>(c - '0');
        if (c >= 'A' && c <= 'F')
            return static_cast<std::uint8_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f')
            return static_cast<std::uint8_t>(c - 'a' + 10);
        throw std::invalid_argument("not a hex digit in a byte string");
    };
    Bytes bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size())
            throw std::invalid_argument("odd number of hex digits");
        bytes.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
        i += 2;
    }
    return bytes;
}

// {0x0A, 0x00} -> "0A 00": readable failure messages for byte strings.
inline std::string toHex(ByteView bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

inline Bytes bytesFromText(std::string_view text)
{
    const ByteView view = bytesOf(text);
    return {view.begin(), view.end()};
}

// An output target that appends every fired value to `out`.
template <typename T>
auto appendTo(std::vector<T>& out)
{
    return [&out](const T& value) { out.push_back(value); };
}

// An output target that copies every fired byte view into `out` (a view
// is valid only during the call).
inline auto appendBytesTo(std::vector<Bytes>& out)
{
    return [&out](ByteView bytes) { out.emplace_back(bytes.begin(), bytes.end()); };
}

} // namespace ferrolink::test
