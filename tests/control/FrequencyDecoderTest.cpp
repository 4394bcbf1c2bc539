// Frequency requests picked out of the bytes that clients send.
#include "control/FrequencyDecoder.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ferrolink {
namespace {

using test::appendTo;
using test::hex;

// Each request in these cases opens with 0x0A, needs 0x00 at offset 4 and reads offsets 5 to 8 as
// a little-endian 32-bit frequency; 40 42 0F 00 is 0x000F4240, which is 1,000,000.
constexpr const char* kRequest1MHz = "0A 00 20 00 00 40 42 0F 00 00";
// D0 F0 6B 00 is 0x006BF0D0, which is 7,074,000.
constexpr const char* kRequest7074kHz = "0A 00 20 00 00 D0 F0 6B 00 00";

TEST(FrequencyDecoderTest, ChunksGiveFrequenciesInOrder)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::int32_t> frequencies;
    };
    const std::string oneMHz = kRequest1MHz;
    // As these rows show, a 0x0A that closes an open request does not open a new one, so only a
    // later 0x0A starts the next request. Offsets 1 to 3 and 9 are not read. The four frequency
    // bytes arrive as a signed two's-complement value, so 00 00 00 80 comes out as the int32
    // minimum.
    const Case cases[] = {
        {"one request", {oneMHz}, {1000000}},
        {"two requests in one chunk", {oneMHz + " " + kRequest7074kHz}, {1000000, 7074000}},
        {"other message before the request", {"08 00 18 00 80 02 00 00 " + oneMHz}, {1000000}},
        {"one request per chunk", {oneMHz, kRequest7074kHz}, {1000000, 7074000}},
        {"request cut by a chunk boundary", {"0A 00 20 00 00 40 42", "0F 00 00"}, {}},
        {"chunk starts idle after a cut request", {"0A 00 20", oneMHz}, {1000000}},
        {"empty chunk", {""}, {}},
        {"empty chunk between requests", {oneMHz, "", kRequest7074kHz}, {1000000, 7074000}},
        {"channel 1 at offset 4", {"0A 00 20 00 01 40 42 0F 00 00"}, {}},
        {"request after a rejected channel",
         {"0A 00 20 00 01 40 42 0F 00 00 " + std::string(kRequest7074kHz)},
         {7074000}},
        {"0x0A inside the frequency closes the request", {"0A 00 20 00 00 0A D0 6A 00 00"}, {}},
        {"request after one closed by 0x0A", {"0A 00 20 00 00 0A D0 6A 00 00 " + oneMHz}, {1000000}},
        {"0x0A at offset 2 closes the request", {"0A 00 0A 00 00 40 42 0F 00 00"}, {}},
        {"0A 0A prefix", {"0A " + oneMHz}, {}},
        {"open collection swallows the next opening byte", {"0A 01 02 " + oneMHz}, {}},
        {"offsets 1 to 3 not examined", {"0A FF FF FF 00 40 42 0F 00"}, {1000000}},
        {"offset 9 ignored: 4294967301 gives 5", {"0A 00 20 00 00 05 00 00 00 01"}, {5}},
        {"2^31 arrives negative", {"0A 00 20 00 00 00 00 00 80 00"}, {std::numeric_limits<std::int32_t>::min()}},
        {"4294967295 arrives as -1", {"0A 00 20 00 00 FF FF FF FF 00"}, {-1}},
        {"largest positive", {"0A 00 20 00 00 FF FF FF 7F 00"}, {std::numeric_limits<std::int32_t>::max()}},
        {"zero hertz", {"0A 00 20 00 00 00 00 00 00 00"}, {0}},
        {"eight bytes are not enough", {"0A 00 20 00 00 40 42 0F"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrequencyDecoder decoder;
        std::vector<std::int32_t> decoded;
        decoder.frequencyDecoded.connect(appendTo(decoded));
        // A fresh decoder per case keeps any state from leaking between rows.
        for (const std::string& chunk : c.chunks) {
            decoder.feed(hex(chunk));
            // Collection never carries into the next chunk, which is why a request split across
            // two chunks yields nothing.
            EXPECT_FALSE(decoder.active()) << "collection must end with the chunk";
        }
        EXPECT_EQ(decoded, c.frequencies);
    }
}

// Position counts the bytes other than 0x0A and wraps to 0 past 100; a
// 0x0A still opens a request wherever the count stands.
TEST(FrequencyDecoderTest, PositionWrapsPast100)
{
    struct Case {
        const char* name;
        std::size_t runLength;
        int position;
    };
    const Case cases[] = {
        {"no run", 0, 0},
        {"99 bytes", 99, 99},
        {"100 bytes", 100, 100},
        {"101 bytes wrap to 0", 101, 0},
        {"102 bytes", 102, 1},
        {"250 bytes", 250, 250 % 101},
        {"1000 bytes", 1000, 1000 % 101},
    };
    // The position ranges over 0 to 100, so after 250 bytes it stands at 250 % 101 = 48.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrequencyDecoder decoder;
        std::vector<std::int32_t> decoded;
        decoder.frequencyDecoded.connect(appendTo(decoded));

        // 0x00 would be a valid channel byte; 0x05 never completes anything.
        Bytes chunk(c.runLength, 0x05);
        decoder.feed(chunk);
        EXPECT_EQ(decoder.position(), c.position);

        // The request goes in after a second copy of the run, so the position has already moved on
        // by the run length twice before the 0x0A arrives. Exactly one frequency shows that the
        // run alone decoded nothing.
        const Bytes request = hex(kRequest1MHz);
        chunk.insert(chunk.end(), request.begin(), request.end());
        decoder.feed(chunk);
        EXPECT_EQ(decoded, (std::vector<std::int32_t>{1000000}));
    }
}

// The position is the offset within a request, so the ninth byte (offset 8) leaves 8 once the
// frequency fires. A rejected channel drops it to 0, and it counts on from there.
TEST(FrequencyDecoderTest, PositionAfterARequest)
{
    struct Case {
        const char* name;
        const char* chunk;
        int position;
    };
    const Case cases[] = {
        {"stays 8 after a frequency", "0A 00 20 00 00 40 42 0F 00", 8},
        {"counts on past the frequency", "0A 00 20 00 00 40 42 0F 00 00 01", 10},
        {"0 after a rejected channel", "0A 00 20 00 01", 0},
        {"counts on after a rejected channel", "0A 00 20 00 01 40 42", 2},
        {"0 at every 0x0A", "01 02 03 0A", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrequencyDecoder decoder;
        decoder.feed(hex(c.chunk));
        EXPECT_EQ(decoder.position(), c.position);
    }
}

} // namespace
} // namespace ferrolink
