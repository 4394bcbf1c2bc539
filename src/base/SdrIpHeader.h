// The header word that opens every SDR-IP message, control messages and
// data packets alike: 16 bits, least significant byte first.
//
//   bits    content
//   0-12    length in bytes, header included; 0 stands for 8194
//   13-15   type
//
// So a message is 2 to 8191 bytes long, or exactly 8194. A length field of
// 1 is a valid header word but no message can be that short.
#pragma once

#include "base/LittleEndian.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace ferrolink::sdrip {

inline constexpr std::size_t kHeaderSize = 2;
inline constexpr std::size_t kMaxLength = 8194;
inline constexpr std::uint16_t kLengthMask = 0x1FFF;
inline constexpr int kTypeShift = 13;

struct Header {
    int type = 0;
    std::size_t length = 0;

    friend constexpr bool operator==(Header, Header) = default;
};

// Lengths from 0 to 8191 and 8194; type 0 to 7.
constexpr std::array<std::uint8_t, 2> encodeHeader(Header header)
{
    const std::size_t field = header.length == kMaxLength ? 0 : header.length & kLengthMask;
    const auto type = static_cast<std::size_t>(header.type & 0x7);
    const auto word = static_cast<std::uint16_t>(type << kTypeShift | field);
    return le::bytes<2>(word);
}

constexpr Header decodeHeader(std::uint8_t first, std::uint8_t second)
{
    const std::uint8_t bytes[] = {first, second};
    const std::uint16_t word = le::get16(bytes);
    const std::size_t field = word & kLengthMask;
    return {word >> kTypeShift, field == 0 ? kMaxLength : field};
}

} // namespace ferrolink::sdrip
