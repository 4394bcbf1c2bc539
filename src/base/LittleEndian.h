// LittleEndian: numbers as bytes, least significant byte first, the order
// of every number on Ferrolink's wires: SDR-IP messages, data packets and
// discovery, the HiQSDR's control block and datagrams.
//
// Plain inline functions on raw bytes, cheap enough for the stream's thread;
// the caller makes sure the bytes are there. Widths are 1 to 8 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ferrolink::le {

// The unsigned number in the `width` bytes at `in`.
constexpr std::uint64_t get(const std::uint8_t* in, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = value << 8 | in[i];
    return value;
}

constexpr std::uint16_t get16(const std::uint8_t* in)
{
    return static_cast<std::uint16_t>(get(in, 2));
}

constexpr std::uint32_t get32(const std::uint8_t* in)
{
    return static_cast<std::uint32_t>(get(in, 4));
}

// The signed (two's complement) number in the three bytes at `in`.
constexpr std::int32_t getSigned24(const std::uint8_t* in)
{
    // The 24 bits into the top of a word, then back down with the sign.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(get(in, 3)) << 8) >> 8;
}

// Writes the low `width` bytes of `value` at `out`.
constexpr void put(std::uint8_t* out, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The low `Width` bytes of `value`, as an array.
template <std::size_t Width>
constexpr std::array<std::uint8_t, Width> bytes(std::uint64_t value)
{
    std::array<std::uint8_t, Width> out{};
    put(out.data(), value, Width);
    return out;
}

} // namespace ferrolink::le
