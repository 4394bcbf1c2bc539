// A reference model of the frequency request decoder, written apart from
// FrequencyDecoder and in another form: instead of a byte-by-byte state
// machine it looks ahead from each opening byte.
//
// Request, offsets from its opening byte:
//
//   offset  value                 use
//   0       0x0A                  opens the request
//   1..3    anything but 0x0A     not examined
//   4       0x00                  channel; any other value abandons it
//   5..8    anything but 0x0A     frequency, least significant byte first
//
// A 0x0A inside a request closes it without result; outside a request it
// opens one. Nothing carries over from one chunk to the next.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferrolink::fuzz {

inline std::vector<std::int32_t> referenceFrequencies(const std::uint8_t* chunk, std::size_t size)
{
    constexpr std::uint8_t kOpen = 0x0A;
    std::vector<std::int32_t> found;
    std::size_t i = 0;
    while (i < size) {
        if (chunk[i] != kOpen) {
            ++i; // outside a request only an opening byte matters
            continue;
        }
        const std::size_t end = std::min(size, i + 9); // offsets 1..8 that exist
        const std::size_t closer = static_cast<std::size_t>(std::find(chunk + i + 1, chunk + end, kOpen) - chunk);
        if (i + 4 < closer && chunk[i + 4] != 0x00) {
            i += 5; // abandoned at the channel byte
            continue;
        }
        if (closer < end) {
            i = closer + 1; // that 0x0A closed the request
            continue;
        }
        if (end < i + 9)
            break; // the chunk ends inside the request
        std::int64_t hertz = 0;
        for (int k = 8; k >= 5; --k)
            hertz = hertz * 256 + chunk[i + static_cast<std::size_t>(k)];
        if (hertz >= (std::int64_t{1} << 31))
            hertz -= std::int64_t{1} << 32;
        found.push_back(static_cast<std::int32_t>(hertz));
        i += 9;
    }
    return found;
}

} // namespace ferrolink::fuzz
