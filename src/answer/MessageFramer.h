// MessageFramer: splits one client's control byte stream into messages.
//
// Every control message starts with the SDR-IP header word
// (base/SdrIpHeader.h), whose 13-bit length field says where the next
// message begins. feed() takes the bytes as they arrive, in chunks of any
// size and split anywhere, and fires messageFramed once per complete
// message, in order, with a view of the framer's own buffer (valid during
// the call). A message never costs more than one buffer of kMaxMessage
// bytes, however slowly it arrives.
//
// A header whose length is 1 cannot be framed: nothing after it can be told
// apart any more. The framer then stops for good (failed() turns true) and
// ignores everything fed to it afterwards; the owner ends the connection.
#pragma once

#include "base/Bytes.h"
#include "base/Output.h"
#include "base/SdrIpHeader.h"

#include <cstddef>
#include <cstdint>

namespace ferrolink {

class MessageFramer {
public:
    static constexpr std::size_t kMaxMessage = sdrip::kMaxLength;

    // Message length from the two header bytes; 0 when it cannot be framed.
    static constexpr std::size_t messageLength(std::uint8_t first, std::uint8_t second)
    {
        const std::size_t length = sdrip::decodeHeader(first, second).length;
        return length < sdrip::kHeaderSize ? 0 : length;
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
