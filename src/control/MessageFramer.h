// MessageFramer: splits one client's control byte stream into messages.
//
// Every control message starts with a 16-bit little-endian header:
//
//   bits    content
//   0-12    message length in bytes, header included; 0 stands for 8194
//   13-15   message type
//
// so a message is 2 to 8191 bytes long, or exactly 8194. feed() takes the
// bytes as they arrive, in chunks of any size and split anywhere, and fires
// messageFramed once per complete message, in order, with a view of the
// framer's own buffer (valid during the call). A message never costs more
// than one buffer of kMaxMessage bytes, however slowly it arrives.
//
// A header whose length is 1 cannot be framed: nothing after it can be told
// apart any more. The framer then stops for good (failed() turns true) and
// ignores everything fed to it afterwards; the owner ends the connection.
#pragma once

#include "net/Bytes.h"
#include "net/Output.h"

#include <cstddef>
#include <cstdint>

namespace ferrolink {

class MessageFramer {
public:
    static constexpr std::size_t kHeaderSize = 2;
    static constexpr std::size_t kMaxMessage = 8194;
    static constexpr std::uint16_t kLengthMask = 0x1FFF;

    // Message length from the two header bytes; 0 when it cannot be framed.
    static constexpr std::size_t messageLength(std::uint8_t first, std::uint8_t second)
    {
        const std::size_t field = (first | second << 8) & kLengthMask;
        if (field == 0)
            return kMaxMessage;
        return field < kHeaderSize ? 0 : field;
    }

    MessageFramer();

    Output<ByteView> messageFramed;

    void feed(ByteView chunk);

    bool failed() const { return m_failed; }
    // Bytes of an unfinished message held so far.
    std::size_t pending() const { return m_buffer.size(); }

private:
    Bytes m_buffer;
    std::size_t m_expected = 0; // length of the message being gathered; 0 until its header is in
    bool m_failed = false;
};

} // namespace ferrolink
