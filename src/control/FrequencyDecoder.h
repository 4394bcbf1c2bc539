// FrequencyDecoder: finds SDR-IP frequency requests in the bytes that
// clients send on the control connection.
//
// Input:  feed(chunk), one call per received chunk, from any client.
// Output: frequencyDecoded(hertz), once per request, in chunk order.
//
// A request as recognised here, offsets relative to its opening byte:
//
//   offset  value                 use
//   0       0x0A                  opens the request
//   1..3    anything but 0x0A     not examined
//   4       0x00                  channel; any other value abandons it
//   5..8    anything but 0x0A     frequency, least significant byte first
//   9       -                     never read (frequency taken mod 2^32)
//
// Every 0x0A toggles collection, wherever it stands, and collection always
// ends with the chunk: a request split over two chunks is lost.
#pragma once

#include "base/Bytes.h"
#include "base/Output.h"

#include <array>
#include <cstdint>

namespace ferrolink {

class FrequencyDecoder {
public:
    static constexpr std::uint8_t kOpeningByte = 0x0A;
    static constexpr int kPositionLimit = 100;

    Output<std::int32_t> frequencyDecoded;

    void feed(ByteView chunk);

    bool active() const { return m_active; }
    int position() const { return m_position; }

private:
    bool m_active = false;
    int m_position = 0;
    std::array<std::uint8_t, 4> m_frequency{}; // bytes 5..8 as collected
};

} // namespace ferrolink
