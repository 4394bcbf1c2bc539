#include "discovery/DiscoveryMessage.h"

#include <algorithm>

namespace ferrolink::discovery {

namespace {

constexpr std::size_t kLengthAt = 0;
constexpr std::size_t kKeyAt = 2;
constexpr std::size_t kOpAt = 4;
constexpr std::size_t kNameAt = 5;
constexpr std::size_t kSerialAt = 21;
constexpr std::size_t kAddressAt = 37;
constexpr std::size_t kPortAt = 53;

void putText(std::array<std::uint8_t, kAnswerSize>& out, std::size_t at, std::string_view text)
{
    const std::size_t length = std::min(text.size(), kTextField - 1);
    std::copy_n(text.begin(), length, out.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace

bool isRequest(ByteView datagram)
{
    return datagram.size() == kRequestSize && datagram[kLengthAt] == kRequestSize && datagram[kLengthAt + 1] == 0
        && datagram[kKeyAt] == kKey[0] && datagram[kKeyAt + 1] == kKey[1] && datagram[kOpAt] == kOpRequest;
}

std::array<std::uint8_t, kAnswerSize> answer(const Identity& identity)
{
    std::array<std::uint8_t, kAnswerSize> out{};
    out[kLengthAt] = static_cast<std::uint8_t>(kAnswerSize & 0xFF);
    out[kLengthAt + 1] = static_cast<std::uint8_t>(kAnswerSize >> 8);
    out[kKeyAt] = kKey[0];
    out[kKeyAt + 1] = kKey[1];
    out[kOpAt] = kOpAnswer;
    putText(out, kNameAt, identity.name);
    putText(out, kSerialAt, identity.serial);
    for (std::size_t i = 0; i < 4; ++i)
        out[kAddressAt + i] = static_cast<std::uint8_t>(identity.address >> (8 * i) & 0xFF);
    out[kPortAt] = static_cast<std::uint8_t>(identity.port & 0xFF);
    out[kPortAt + 1] = static_cast<std::uint8_t>(identity.port >> 8);
    return out;
}

} // namespace ferrolink::discovery
