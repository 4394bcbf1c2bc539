// Byte strings as they travel through Ferrolink.
//
// Every message, datagram, chunk and display text is a string of 8-bit
// bytes of explicit length; 0x00 is an ordinary byte. Modules that own a
// buffer hand out read-only views of it: a view is valid for the duration
// of the call that receives it, and a target that needs the bytes later
// copies them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ferrolink {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

// A view of the bytes of a text, for sending text as it stands.
inline ByteView bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace ferrolink
