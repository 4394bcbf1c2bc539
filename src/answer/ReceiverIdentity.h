// ReceiverIdentity: what this receiver calls itself toward SDR-IP clients,
// the one home of what the control port's replies (ControlResponder) and
// the discovery answers (DiscoveryResponder) say about it.
//
// The name and the product ID are chosen by what each client does with
// them. Clients that go by the name (CuteSDR) then use the rate table of
// the receivers with the HiQSDR's 122.88 MHz clock, which holds its
// 48 kHz; those that go by the product ID (gr-osmosdr, SDR++) take the
// SDR-IP one, which they all know, and read the rate back or offer rates
// close to the HiQSDR's. Both code paths send the same control items.
//
// Each control port is a receiver of its own to a client, so each has a
// serial of its own: "FL" and six digits, numbered from 1 in the order of
// the ports. The first port's receiver is FL000001, the second's FL000002.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrolink {

class ReceiverIdentity {
public:
    static constexpr std::string_view kName = "CloudSDR";
    static constexpr std::uint8_t kProductId[] = {0x53, 0x44, 0x52, 0x03};
    static constexpr std::string_view kSerialPrefix = "FL";
    static constexpr std::size_t kSerialDigits = 6;

    // The serial of the control port at `index` (0 for the first port).
    static std::string serialFor(std::size_t index)
    {
        std::string digits = std::to_string(index + 1);
        if (digits.size() < kSerialDigits)
            digits.insert(0, kSerialDigits - digits.size(), '0');
        return std::string(kSerialPrefix) + digits;
    }
};

} // namespace ferrolink
