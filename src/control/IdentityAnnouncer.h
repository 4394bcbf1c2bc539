// IdentityAnnouncer: the 14-byte SDR-IP identity message of the default
// mode, sent to every client on each announcement tick.
//
//   offset  bytes                    meaning
//   0       0x0D                     13
//   1       0x20                     space
//   2       0x02                     2
//   3       0x20                     space
//   4..9    "HIQSDR"                 serial text
//   10..13  0x20 0x20 0x20 0x20      four spaces
//
// Input:  announce(), once per announcement tick.
// Output: messageReady(message), toward the control server's broadcast.
#pragma once

#include "base/Bytes.h"
#include "base/Output.h"

#include <array>
#include <cstdint>

namespace ferrolink {

class IdentityAnnouncer {
public:
    static constexpr std::array<std::uint8_t, 14> kMessage = {
        0x0D, ' ', 0x02, ' ', 'H', 'I', 'Q', 'S', 'D', 'R', ' ', ' ', ' ', ' ',
    };

    Output<ByteView> messageReady;

    void announce() { messageReady.fire(kMessage); }
};

} // namespace ferrolink
