// The SDR-IP discovery messages: a client's request and a receiver's
// answer, as plain bytes.
//
// A client broadcasts the request to UDP port 48321 and listens on port
// 48322; every receiver that hears it answers there with its name, serial,
// address and TCP control port, and the client lists it. Clients take the
// address and port from the answer's bytes, not from the datagram's source.
//
// Layout (multi-byte numbers least significant byte first):
//
//   offset  length  content
//   0       2       length of the whole message
//   2       2       key 5A A5
//   4       1       operation: 0 request, 1 answer, 2 set
//   5       16      name, NUL-terminated
//   21      16      serial, NUL-terminated
//   37      16      IPv4 address, least significant octet first, in the
//                   first 4 bytes
//   53      2       TCP control port
//   55      1       custom field
//   56      ...     a block of the model's own (answers only)
//
// A request is exactly the first 56 bytes, zero after the operation. The
// block of the name CloudSDR, as far as this answer has it:
//
//   56      6       MAC address
//   62      6       hardware, firmware and boot version (times 100)
//   68      4       FPGA id and revision, options, address mode
//   72      12      subnet mask, gateway, alternate data address
//   84      2       alternate data port
//   86      1       status: bit 0 a client is connected, bit 1 it runs
//   87      1       mode: 0 a receiver on the local network
//
// The answer ends after offset 87 and leaves every field from 56 on zero.
// CuteSDR reads the status byte at offset 86 for this name whatever the
// answer's length (from a buffer it never clears), and lists the receiver
// "(In Use)" when bit 0 or 1 is set. A one-client receiver sets them while
// it has a client; this one takes any number of clients, so for it they
// would only turn a user away from a connection that works.
#pragma once

#include "base/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ferrolink::discovery {

inline constexpr std::uint16_t kRequestPort = 48321; // receivers listen here
inline constexpr std::uint16_t kAnswerPort = 48322;  // clients listen here
inline constexpr std::size_t kRequestSize = 56;
inline constexpr std::size_t kAnswerSize = 88;
inline constexpr std::uint8_t kKey[2] = {0x5A, 0xA5};
inline constexpr std::uint8_t kOpRequest = 0;
inline constexpr std::uint8_t kOpAnswer = 1;
// Name and serial: at most 15 characters, then a zero.
inline constexpr std::size_t kTextField = 16;

// What an answer says.
struct Identity {
    std::string_view name;
    std::string_view serial;
    std::uint32_t address = 0; // IPv4, host order (10.77.0.1 is 0x0A4D0001)
    std::uint16_t port = 0;    // TCP control port
};

// A whole request: 56 bytes, length 56, the key, operation 0. The bytes
// after the operation are not looked at.
bool isRequest(ByteView datagram);

// The answer for an identity; text longer than 15 characters is cut.
std::array<std::uint8_t, kAnswerSize> answer(const Identity& identity);

} // namespace ferrolink::discovery
