/*
 * Reads and writes the discovery datagrams at the fixed offsets below. The answer starts zeroed,
 * so every field that is not written, including text padding and the model block, goes out as
 * zero.
 */
#include "discovery/DiscoveryMessage.h"

#include "base/LittleEndian.h"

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
    // At most 15 characters are copied, so the zeroed byte after them ends the text.
    const std::size_t length = std::min(text.size(), kTextField - 1);
    std::copy_n(text.begin(), length, out.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace

bool isRequest(ByteView datagram)
{
    // The size is checked first, and && stops there on a mismatch, so the indexing that follows
    // never reads past a short datagram.
    return datagram.size() == kRequestSize && le::get16(&datagram[kLengthAt]) == kRequestSize
           && datagram[kKeyAt] == kKey[0] && datagram[kKeyAt + 1] == kKey[1] && datagram[kOpAt] == kOpRequest;
}

std::array<std::uint8_t, kAnswerSize> answer(const Identity& identity)
{
    std::array<std::uint8_t, kAnswerSize> out{};
    le::put(&out[kLengthAt], kAnswerSize, 2);
    out[kKeyAt] = kKey[0];
    out[kKeyAt + 1] = kKey[1];
    out[kOpAt] = kOpAnswer;
    putText(out, kNameAt, identity.name);
    putText(out, kSerialAt, identity.serial);
    le::put(&out[kAddressAt], identity.address, 4);
    le::put(&out[kPortAt], identity.port, 2);
    return out;
}

} // namespace ferrolink::discovery
