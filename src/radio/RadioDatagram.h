// RadioDatagram: the HiQSDR's I/Q datagram, as the stream uses it.
//
//   offset  length  content
//   0       2       the radio's own header (a counter, a status byte)
//   2       6 * n   n I/Q pairs: I then Q, each 24-bit little-endian
//
// A 1442-byte datagram carries 240 pairs; a trailing part of a pair is
// dropped.
#pragma once

#include "base/Bytes.h"
#include "base/LittleEndian.h"

#include <cstddef>
#include <cstdint>

namespace ferrolink::radio {

inline constexpr std::size_t kHeaderSize = 2;
inline constexpr std::size_t kPairSize = 6;

constexpr std::size_t pairCount(ByteView datagram)
{
    return datagram.size() < kHeaderSize ? 0 : (datagram.size() - kHeaderSize) / kPairSize;
}

// Writes the datagram's pairs as signed values, I then Q, into iq (room for
// 2 * pairCount(datagram) values); returns the number of pairs.
inline std::size_t unpackPairs(ByteView datagram, std::int32_t* iq)
{
    const std::size_t pairs = pairCount(datagram);
    const std::uint8_t* in = datagram.data() + kHeaderSize;
    for (std::size_t i = 0; i < 2 * pairs; ++i, in += 3)
        iq[i] = le::getSigned24(in);
    return pairs;
}

} // namespace ferrolink::radio
