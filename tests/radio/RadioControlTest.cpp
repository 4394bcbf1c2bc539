// The 22-byte HiQSDR control block sent on every tune and rate choice.
#include "radio/RadioControl.h"
#include "radio/TuningWord.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ferrolink {
namespace {

using test::appendBytesTo;
using test::toHex;

// Block for a word (as its four wire bytes) and a rate code.
std::string block(const std::string& word, const std::string& rate)
{
    // The block is 22 bytes: "53 74", the word twice, "06 06", the one-byte rate code, "04", then
    // eight zero bytes (2 + 4 + 4 + 2 + 1 + 1 + 8).
    return "53 74 " + word + " " + word + " 06 06 " + rate + " 04 00 00 00 00 00 00 00 00";
}

// Little-endian bytes of the 14,000,000 Hz word 0x1D2AAAAB, the frequency a rate selection goes
// back to and the one the radio starts at.
const std::string k14MHz = "AB AA 2A 1D";
// Little-endian bytes of the 7,100,000 Hz word 0x0ECAAAAB.
const std::string k7100kHz = "AB AA CA 0E";

// Rate codes in hex: 50 kHz gives 0x27 (39), 100 kHz 0x13 (19), 200 kHz 0x09 (9), and before any
// rate is chosen the block carries 0x25 (37).
TEST(RadioControlTest, BlocksForEachTrigger)
{
    struct Case {
        const char* name;
        // Calls made on a fresh radio; every block they emit is compared, in order.
        std::function<void(RadioControl&)> steps;
        std::vector<std::string> blocks;
    };
    const Case cases[] = {
        {"first block: 100 kHz at start",
         [](RadioControl& r) { r.selectRate(RateChoice::Rate100kHz); },
         {block(k14MHz, "13")}},
        {"tune 7.1 MHz with 100 kHz",
         [](RadioControl& r) {
             // Selecting a rate emits its own block at 14 MHz before the tune's block, so this
             // case expects two blocks.
             r.selectRate(RateChoice::Rate100kHz);
             r.tune(7'100'000);
         },
         {block(k14MHz, "13"), block(k7100kHz, "13")}},
        {"50 kHz after a tune goes back to 14 MHz, next tune keeps the code",
         [](RadioControl& r) {
             r.selectRate(RateChoice::Rate100kHz);
             r.tune(7'100'000);
             r.selectRate(RateChoice::Rate50kHz);
             r.tune(7'100'000);
         },
         {block(k14MHz, "13"), block(k7100kHz, "13"), block(k14MHz, "27"), block(k7100kHz, "27")}},
        {"200 kHz", [](RadioControl& r) { r.selectRate(RateChoice::Rate200kHz); }, {block(k14MHz, "09")}},
        {"selected rate clicked again resets the frequency",
         [](RadioControl& r) {
             r.selectRate(RateChoice::Rate200kHz);
             r.tune(7'100'000);
             r.selectRate(RateChoice::Rate200kHz);
         },
         {block(k14MHz, "09"), block(k7100kHz, "09"), block(k14MHz, "09")}},
        {"same frequency twice gives two identical blocks",
         [](RadioControl& r) {
             r.selectRate(RateChoice::Rate100kHz);
             r.tune(7'100'000);
             r.tune(7'100'000);
         },
         {block(k14MHz, "13"), block(k7100kHz, "13"), block(k7100kHz, "13")}},
        {"tune before any rate carries 0x25", [](RadioControl& r) { r.tune(7'100'000); }, {block(k7100kHz, "25")}},
        {"tune 0 gives a zero word", [](RadioControl& r) { r.tune(0); }, {block("00 00 00 00", "25")}},
        {"resend repeats the block in force",
         [](RadioControl& r) {
             r.selectRate(RateChoice::Rate100kHz);
             r.tune(7'100'000);
             r.resend();
         },
         {block(k14MHz, "13"), block(k7100kHz, "13"), block(k7100kHz, "13")}},
        {"resend before any block sends the initial state", [](RadioControl& r) { r.resend(); }, {block(k14MHz, "25")}},
        {"negative frequency wraps",
         [](RadioControl& r) {
             r.selectRate(RateChoice::Rate50kHz);
             // The word for -1 Hz wraps modulo 2^32 to 0xFFFFFFDE, sent low byte first as DE FF FF
             // FF.
             r.tune(-1);
         },
         {block(k14MHz, "27"), block("DE FF FF FF", "27")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new radio per case, so each case starts at 14 MHz with code 0x25.
        RadioControl radio;
        std::vector<Bytes> sent;
        // Connected before the steps run, so the first block is captured too.
        radio.blockReady.connect(appendBytesTo(sent));
        c.steps(radio);
        std::vector<std::string> sentHex;
        for (const Bytes& b : sent)
            sentHex.push_back(toHex(b));
        EXPECT_EQ(sentHex, c.blocks);
    }
}

// A resend changes nothing: no new state for those who read it back.
TEST(RadioControlTest, ResendLeavesTheStateAlone)
{
    RadioControl radio;
    std::vector<RadioState> states;
    radio.stateChanged.connect([&states](RadioState state) { states.push_back(state); });
    // A raw code that none of the three rate choices gives; the state must keep it as 7.
    radio.setRateCode(7);
    radio.tune(7'100'000);
    radio.resend();
    radio.resend();
    // One state each from setRateCode and tune; the two resends must add none.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(radio.state(), (RadioState{7'100'000, 7}));
}

// Whatever the frequency, a block is 22 bytes: the word of that frequency
// twice, between the constants.
TEST(RadioControlTest, BlockShapeForAnyFrequency)
{
    struct Case {
        const char* name;
        std::int32_t hertz;
    };
    const Case cases[] = {
        {"smallest", std::numeric_limits<std::int32_t>::min()},
        {"minus one", -1},
        {"zero", 0},
        {"1 Hz", 1},
        {"reference", 122'880'000},
        {"largest", std::numeric_limits<std::int32_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadioControl radio;
        std::vector<Bytes> sent;
        radio.blockReady.connect(appendBytesTo(sent));
        // The rate selection emits block 0 at 14 MHz, so the tune's block is sent[1].
        radio.selectRate(RateChoice::Rate200kHz);
        radio.tune(c.hertz);
        ASSERT_EQ(sent.size(), 2u);
        const Bytes& b = sent[1];
        ASSERT_EQ(b.size(), RadioControl::kBlockSize);
        // The expected word comes from tuningWord itself, so extremes such as INT32_MIN need no
        // hand-worked bytes.
        EXPECT_EQ(toHex(b), block(toHex(tuningWordBytes(tuningWord(c.hertz))), "09"));
        // frequency() gives back the signed hertz as given, not the wrapped word: 122,880,000 Hz
        // sends a zero word yet still reads back as 122,880,000.
        EXPECT_EQ(radio.frequency(), c.hertz);
    }
}

} // namespace
} // namespace ferrolink
