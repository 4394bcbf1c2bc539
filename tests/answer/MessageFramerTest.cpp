// One client's control byte stream split into messages by their headers.
#include "answer/MessageFramer.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolink {
namespace {

using test::appendBytesTo;
using test::hex;
using test::toHex;

// The cases read the header as a little-endian word with the length in its low 13 bits: A4 85 is
// 0x85A4, whose low bits 0x05A4 = 1444. A length of 0 stands for 8194. A length of 1 gives 0, the
// value for a header that cannot be framed.
TEST(MessageFramerTest, LengthFromHeader)
{
    struct Case {
        const char* name;
        const char* header;
        std::size_t length;
    };
    const Case cases[] = {
        {"request, type 1", "04 20", 4},
        {"range request, type 2", "05 40", 5},
        {"data item, type 4, length 1444", "A4 85", 1444},
        {"header only", "02 00", 2},
        {"three bytes", "03 E0", 3},
        {"largest field", "FF 1F", 8191},
        {"0 means 8194", "00 00", 8194},
        {"0 with a type means 8194", "00 80", 8194},
        {"length 1 cannot be framed", "01 00", 0},
        {"length 1 with a type", "01 20", 0},
    };
    // Only the two header bytes are passed; no message body is needed to know the length.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes h = hex(c.header);
        EXPECT_EQ(MessageFramer::messageLength(h[0], h[1]), c.length);
    }
}

// Joins the messages into one byte stream, so the framer's split can be compared with the original
// parts.
Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A sequence with every kind of length: header only, short, request with
// channel, a set, an odd three-byte message, and one of the 0 = 8194 kind.
std::vector<Bytes> messageSequence()
{
    // A 00 80 header means 8194 bytes, so resizing to kMaxMessage must yield one whole message for
    // the test to pass. The body bytes i * 7 vary, so a frame that starts in the wrong place would
    // not compare equal.
    Bytes longest = hex("00 80");
    longest.resize(MessageFramer::kMaxMessage);
    for (std::size_t i = 2; i < longest.size(); ++i)
        longest[i] = static_cast<std::uint8_t>(i * 7);
    return {hex("04 20 01 00"),
            hex("02 00"),
            hex("05 20 04 00 01"),
            hex("03 60 00"),
            hex("0A 00 20 00 00 40 42 0F 00 00"),
            longest,
            hex("04 20 05 00")};
}

TEST(MessageFramerTest, SameMessagesWhereverTheStreamIsCut)
{
    const std::vector<Bytes> messages = messageSequence();
    const Bytes stream = concat(messages);
    // Every cut point into two chunks, then also every cut with the bytes
    // after it fed one at a time, which covers every boundary as a third
    // chunk start.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        for (const bool trickle : {false, true}) {
            // Byte-at-a-time feeding is tried only when 64 bytes or fewer follow the cut, so the
            // 8194-byte message is not trickled for every cut.
            if (trickle && stream.size() - cut > 64)
                continue; // byte-at-a-time only over the tail, for speed
            MessageFramer framer;
            std::vector<Bytes> framed;
            framer.messageFramed.connect(appendBytesTo(framed));
            framer.feed(ByteView(stream).first(cut));
            if (trickle) {
                for (std::size_t i = cut; i < stream.size(); ++i)
                    framer.feed(ByteView(stream).subspan(i, 1));
            } else {
                framer.feed(ByteView(stream).subspan(cut));
            }
            ASSERT_EQ(framed, messages) << "cut at " << cut << (trickle ? ", then byte by byte" : "");
            // After the whole stream, the framer must not have failed and must hold no leftover
            // bytes.
            EXPECT_FALSE(framer.failed());
            EXPECT_EQ(framer.pending(), 0u);
        }
    }
}

TEST(MessageFramerTest, WholeStreamByteByByte)
{
    const std::vector<Bytes> messages = messageSequence();
    const Bytes stream = concat(messages);
    MessageFramer framer;
    std::vector<Bytes> framed;
    framer.messageFramed.connect(appendBytesTo(framed));
    std::size_t mostPending = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        framer.feed(ByteView(stream).subspan(i, 1));
        // The peak of bytes held is recorded. kMaxMessage - 1 means the framer fires the longest
        // message on its last byte and keeps nothing from earlier messages.
        mostPending = std::max(mostPending, framer.pending());
    }
    EXPECT_EQ(framed, messages);
    // Never more than one message is held.
    EXPECT_EQ(mostPending, MessageFramer::kMaxMessage - 1);
}

// Each row gives the messages expected, whether the framer fails, and the bytes still held. After
// a length-1 header, held bytes drop to 0. FF FF has 0x1FFF = 8191 in its low bits, so three bytes
// of it just wait. 00 00 waits for 8194 bytes.
TEST(MessageFramerTest, BadInput)
{
    struct Case {
        const char* name;
        const char* stream;
        std::vector<std::string> framed;
        bool failed;
        std::size_t pending;
    };
    const Case cases[] = {
        {"length 1 stops the framer", "01 00 04 20 01 00", {}, true, 0},
        {"messages before a length 1 are still framed", "04 20 01 00 01 20 04 20 05 00", {"04 20 01 00"}, true, 0},
        {"header and then nothing waits with what it has", "00 00 11 22", {}, false, 4},
        {"a lone header byte waits", "04", {}, false, 1},
        {"garbage that frames is framed", "FF FF FF", {}, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageFramer framer;
        std::vector<Bytes> framed;
        framer.messageFramed.connect(appendBytesTo(framed));
        framer.feed(hex(c.stream));
        std::vector<std::string> framedHex;
        for (const Bytes& m : framed)
            framedHex.push_back(toHex(m));
        EXPECT_EQ(framedHex, c.framed);
        EXPECT_EQ(framer.failed(), c.failed);
        EXPECT_EQ(framer.pending(), c.pending);
        // A failed framer stays failed: a well-formed request fed afterwards must frame nothing.
        if (c.failed) {
            // Once failed, nothing more is framed.
            framer.feed(hex("04 20 01 00"));
            EXPECT_EQ(framed.size(), c.framed.size());
        }
    }
}

} // namespace
} // namespace ferrolink
