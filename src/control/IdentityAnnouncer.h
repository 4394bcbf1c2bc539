// IdentityAnnouncer: builds the 14-byte SDR-IP identity message.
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

#include "net/Bytes.h"
#include "net/Output.h"

#include <string>
#include <string_view>

namespace ferrolink {

class IdentityAnnouncer {
public:
    static constexpr int kFirstValue = 13;
    static constexpr int kSecondValue = 2;
    static constexpr std::string_view kTemplate = "%1 %2 HIQSDR    ";

    Output<ByteView> messageReady;

    void announce();

private:
    std::string m_firstParameter;
    std::string m_secondParameter;
    std::string m_message;
};

// Name of this module in the generated schema.
using TClassMultiElement_16684D0 = IdentityAnnouncer;

} // namespace ferrolink
