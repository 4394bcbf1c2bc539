// Ipv4: IPv4 addresses as Ferrolink's modules hand them on: dotted text in
// settings and on the command line, a 32-bit number in host order
// (10.77.0.1 is 0x0A4D0001) everywhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrolink::ipv4 {

// Every address of this machine, for a socket that listens on all of them.
inline constexpr const char* kAnyAddress = "0.0.0.0";

// A dotted IPv4 address as a number: four decimal parts from 0 to 255, one
// to three digits each, no leading zeros, nothing else (the text that
// inet_pton takes). Nothing for any other text.
std::optional<std::uint32_t> parse(std::string_view text);

// Whether one host can have the address, as a datagram's source or as a
// destination: not 0.0.0.0/8 ("this network"), not multicast (224.0.0.0/4),
// not 240.0.0.0/4 with the broadcast address 255.255.255.255 in it.
constexpr bool isHostAddress(std::uint32_t address)
{
    return (address >> 24) != 0 && (address >> 28) < 0xE;
}

} // namespace ferrolink::ipv4
