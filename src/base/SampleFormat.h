// SampleFormat: the four SDR-IP data packet formats a client can ask for.
//
//   format       header  pairs  packet bytes
//   24-bit large A4 85   240    1444
//   24-bit small 84 81    64     388
//   16-bit large 04 84   256    1028
//   16-bit small 04 82   128     516
//
// The header is the SDR-IP header word (base/SdrIpHeader.h) of type 4 and
// the packet's length, so clients that frame by header and clients that
// tell formats apart by datagram size read the same thing.
#pragma once

#include "base/SdrIpHeader.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace ferrolink {

struct SampleFormat {
    bool wide = true;  // 24-bit samples; false: 16-bit
    bool large = true; // large packets; false: small

    static constexpr std::size_t kPacketHeaderSize = 4; // header word, sequence number
    static constexpr int kDataType = 4;

    constexpr std::size_t bytesPerPair() const { return wide ? 6 : 4; }
    constexpr std::size_t pairsPerPacket() const
    {
        if (wide)
            return large ? 240 : 64;
        return large ? 256 : 128;
    }
    constexpr std::size_t packetSize() const { return kPacketHeaderSize + pairsPerPacket() * bytesPerPair(); }
    constexpr std::array<std::uint8_t, 2> header() const { return sdrip::encodeHeader({kDataType, packetSize()}); }

    friend constexpr bool operator==(SampleFormat, SampleFormat) = default;
};

} // namespace ferrolink
