// The answering mode's reply table: one client's messages and what it gets
// back, with the events toward the radio and the stream.
#include "answer/ControlResponder.h"
#include "radio/RadioControl.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolink {
namespace {

using test::hex;
using test::toHex;

// A responder in front of a radio at 14 MHz with the 100 kHz choice (code
// 19, 96,000 samples/s), as after start-up. Everything it fires is written
// down as text, in order.
struct Harness {
    // Each answer() reads radio.state() again, so a test that moves the radio between calls sees
    // the replies follow it.
    RadioControl radio;
    ControlResponder responder;
    std::vector<std::string> out;

    // The rate is chosen before any message is answered, so read-backs start at code 19. Every
    // output writes one text line in the order it fires, so an event and its echo can be checked
    // in sequence.
    Harness()
    {
        radio.selectRate(RateChoice::Rate100kHz);
        responder.replyReady.connect([this](ByteView reply) { out.push_back(toHex(reply)); });
        responder.tuneRequested.connect([this](std::int32_t hz) { out.push_back("tune " + std::to_string(hz)); });
        responder.rateChosen.connect([this](ServedRate r) {
            out.push_back("rate code " + std::to_string(r.code) + ", " + std::to_string(r.radioHz) + " to "
                          + std::to_string(r.clientHz));
        });
        responder.runRequested.connect([this](SampleFormat f) {
            out.push_back(std::string("run ") + (f.wide ? "24" : "16") + (f.large ? " large" : " small"));
        });
        responder.stopRequested.connect([this] { out.push_back("stop"); });
    }

    // The lines from earlier calls are cleared first, so the result holds only these messages'
    // lines. The radio state is taken per message, not once per call.
    std::vector<std::string> answer(const std::vector<std::string>& messages)
    {
        out.clear();
        for (const std::string& m : messages)
            responder.answer(hex(m), radio.state());
        return out;
    }
};

// One table row: its name labels a failure, its messages are answered in order, and out is every
// line they should produce.
struct Case {
    const char* name;
    std::vector<std::string> messages;
    std::vector<std::string> out;
};

// A fresh Harness for each case keeps a kept gain, packet size or rate from one case out of the
// next.
void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        EXPECT_EQ(h.answer(c.messages), c.out);
    }
}

// Read-backs come from a fresh harness. For example, the frequency bytes 80 9F D5 00, read
// little-endian, are 0x00D59F80 = 14,000,000, and code 19's rate bytes 00 77 01 00 are 0x017700 =
// 96,000.
TEST(ControlResponderTest, Requests)
{
    runCases({
        {"name", {"04 20 01 00"}, {"0D 00 01 00 43 6C 6F 75 64 53 44 52 00"}},
        {"serial", {"04 20 02 00"}, {"0D 00 02 00 46 4C 30 30 30 30 30 31 00"}},
        {"interface version", {"04 20 03 00"}, {"06 00 03 00 64 00"}},
        {"versions, id 1", {"05 20 04 00 01"}, {"07 00 04 00 01 64 00"}},
        {"versions without id", {"04 20 04 00"}, {"07 00 04 00 00 64 00"}},
        {"status while idle", {"04 20 05 00"}, {"05 00 05 00 0B"}},
        {"product id", {"04 20 09 00"}, {"08 00 09 00 53 44 52 03"}},
        {"options", {"04 20 0A 00"}, {"0A 00 0A 00 00 00 00 00 00 00"}},
        {"receiver state before any set", {"04 20 18 00"}, {"08 00 18 00 80 01 00 00"}},
        {"receiver state with a channel byte", {"05 20 18 00 00"}, {"08 00 18 00 80 01 00 00"}},
        {"channel set-up", {"04 20 19 00"}, {"05 00 19 00 00"}},
        {"frequency in force", {"05 20 20 00 00"}, {"0A 00 20 00 00 80 9F D5 00 00"}},
        {"frequency, display channel", {"05 20 20 00 01"}, {"0A 00 20 00 01 80 9F D5 00 00"}},
        {"A/D clock 122.88 MHz", {"05 20 B0 00 00"}, {"09 00 B0 00 00 00 00 53 07"}},
        {"sample rate in force (code 19)", {"05 20 B8 00 00"}, {"09 00 B8 00 00 00 77 01 00"}},
        {"packet size before any set", {"04 20 C4 00"}, {"05 00 C4 00 00"}},
        {"data address before any set", {"04 20 C5 00"}, {"0A 00 C5 00 00 00 00 00 00 00"}},
        {"RF gain never set", {"05 20 38 00 00"}, {"06 00 38 00 00 00"}},
        {"A/D modes never set", {"05 20 8A 00 00"}, {"06 00 8A 00 00 00"}},
        {"frequency range", {"05 40 20 00 00"}, {"15 40 20 00 00 01 00 00 00 00 00 00 80 A9 03 00 00 00 00 00 00"}},
    });
}

// Each control port is a receiver of its own: a responder made for the
// second or the sixteenth port reads back that port's serial, and the
// name with it as ever.
TEST(ControlResponderTest, SerialOfTheControlPort)
{
    // A port index and the serial reply expected for it.
    struct Case {
        std::size_t index;
        const char* serialReply;
    };
    const Case cases[] = {
        {0, "0D 00 02 00 46 4C 30 30 30 30 30 31 00"},  // FL000001
        {1, "0D 00 02 00 46 4C 30 30 30 30 30 32 00"},  // FL000002
        {9, "0D 00 02 00 46 4C 30 30 30 30 31 30 00"},  // FL000010
        {15, "0D 00 02 00 46 4C 30 30 30 30 31 36 00"}, // FL000016
    };
    // Each index gets a responder of its own. The serial is asked without and then with a channel
    // byte, and both replies must match; the name request after it must not change with the index.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ControlResponder responder(ReceiverIdentity::serialFor(c.index));
        std::vector<std::string> out;
        responder.replyReady.connect([&out](ByteView reply) { out.push_back(toHex(reply)); });
        for (const char* request : {"04 20 02 00", "05 20 02 00 00", "04 20 01 00"})
            responder.answer(hex(request), RadioState{});
        EXPECT_EQ(out,
                  (std::vector<std::string>{c.serialReply, c.serialReply, "0D 00 01 00 43 6C 6F 75 64 53 44 52 00"}));
    }
}

// A set that acts fires its event line before its echo. A display-channel frequency, a packet size
// and the plain-echo items are echoed with no event. A rate outside the client's range is echoed
// as the clamped rate: 0 becomes 40 1F 00 00 = 8,000, and FF FF FF FF becomes 00 40 1F 00 =
// 0x1F4000 = 2,048,000. Frequency bytes 00 00 00 80 read as signed give -2147483648. A receiver
// state of 81 01 80 05 still stops, and it is read back byte for byte.
TEST(ControlResponderTest, SetsAreEchoedAndActedOn)
{
    runCases({
        {"tune on channel 0", {"0A 00 20 00 00 60 56 6C 00 00"}, {"tune 7100000", "0A 00 20 00 00 60 56 6C 00 00"}},
        {"tune on channel FF", {"0A 00 20 00 FF 60 56 6C 00 00"}, {"tune 7100000", "0A 00 20 00 FF 60 56 6C 00 00"}},
        {"display channel is only echoed", {"0A 00 20 00 01 60 56 6C 00 00"}, {"0A 00 20 00 01 60 56 6C 00 00"}},
        {"frequency of 2^31 Hz or more is negative, as in the default mode",
         {"0A 00 20 00 00 00 00 00 80 00"},
         {"tune -2147483648", "0A 00 20 00 00 00 00 00 80 00"}},
        {"rate 62,500 is served exactly, from 96,000",
         {"09 00 B8 00 00 24 F4 00 00", "05 20 B8 00 00"},
         {"rate code 19, 96000 to 62500", "09 00 B8 00 00 24 F4 00 00", "09 00 B8 00 00 24 F4 00 00"}},
        {"rate 200,000 is served exactly, from 240,000",
         {"09 00 B8 00 00 40 0D 03 00"},
         {"rate code 7, 240000 to 200000", "09 00 B8 00 00 40 0D 03 00"}},
        {"rate 48,000 is the radio's own",
         {"09 00 B8 00 00 80 BB 00 00"},
         {"rate code 39, 48000 to 48000", "09 00 B8 00 00 80 BB 00 00"}},
        {"rate 250,000 on the channel asked",
         {"09 00 B8 00 02 90 D0 03 00"},
         {"rate code 4, 384000 to 250000", "09 00 B8 00 02 90 D0 03 00"}},
        {"rate 1,228,800 from the fastest, 960,000",
         {"09 00 B8 00 00 00 C0 12 00"},
         {"rate code 1, 960000 to 1228800", "09 00 B8 00 00 00 C0 12 00"}},
        {"rate 0 is the slowest a client may have",
         {"09 00 B8 00 00 00 00 00 00", "05 20 B8 00 00"},
         {"rate code 39, 48000 to 8000", "09 00 B8 00 00 40 1F 00 00", "09 00 B8 00 00 40 1F 00 00"}},
        {"an absurd rate is the fastest a client may have",
         {"09 00 B8 00 00 FF FF FF FF"},
         {"rate code 1, 960000 to 2048000", "09 00 B8 00 00 00 40 1F 00"}},
        {"gain kept and read back",
         {"06 00 38 00 00 F6", "05 20 38 00 00"},
         {"06 00 38 00 00 F6", "06 00 38 00 00 F6"}},
        {"RF filter, A/D modes, sync, pulse, IF gain echoed",
         {"06 00 30 00 00 01", "06 00 8A 00 00 03", "06 00 B4 00 00 00", "06 00 B6 00 00 00", "06 00 44 00 00 00"},
         {"06 00 30 00 00 01", "06 00 8A 00 00 03", "06 00 B4 00 00 00", "06 00 B6 00 00 00", "06 00 44 00 00 00"}},
        {"channel set-up answers single channel", {"05 00 19 00 02"}, {"05 00 19 00 00"}},
        {"run, 24-bit large", {"08 00 18 00 80 02 80 00"}, {"run 24 large", "08 00 18 00 80 02 80 00"}},
        {"run, 16-bit large", {"08 00 18 00 80 02 00 00"}, {"run 16 large", "08 00 18 00 80 02 00 00"}},
        {"run, 24-bit small",
         {"05 00 C4 00 01", "08 00 18 00 80 02 80 00"},
         {"05 00 C4 00 01", "run 24 small", "08 00 18 00 80 02 80 00"}},
        {"run, 16-bit small",
         {"05 00 C4 00 01", "08 00 18 00 80 02 00 00"},
         {"05 00 C4 00 01", "run 16 small", "08 00 18 00 80 02 00 00"}},
        {"packet size back to large",
         {"05 00 C4 00 01", "05 00 C4 00 00", "08 00 18 00 80 02 00 00", "04 20 C4 00"},
         {"05 00 C4 00 01", "05 00 C4 00 00", "run 16 large", "08 00 18 00 80 02 00 00", "05 00 C4 00 00"}},
        {"stop", {"08 00 18 00 80 01 00 00"}, {"stop", "08 00 18 00 80 01 00 00"}},
        {"other receiver state is only echoed", {"08 00 18 00 80 03 00 00"}, {"08 00 18 00 80 03 00 00"}},
        {"receiver state keeps the last set parameters",
         {"08 00 18 00 81 01 80 05", "04 20 18 00"},
         {"stop", "08 00 18 00 81 01 80 05", "08 00 18 00 81 01 80 05"}},
        {"data address kept, its port used",
         {"0A 00 C5 00 01 02 0A 0A 50 C3", "04 20 C5 00"},
         {"0A 00 C5 00 01 02 0A 0A 50 C3", "0A 00 C5 00 01 02 0A 0A 50 C3"}},
    });

    // dataPort() takes the address message's last two bytes little-endian: 34 12 gives 0x1234.
    Harness h;
    h.answer({"0A 00 C5 00 01 02 0A 0A 34 12"});
    EXPECT_EQ(h.responder.dataPort(), 0x1234);
}

// Until the client sets a rate, the frequency and rate read-backs follow the radio's state at the
// moment of each answer.
TEST(ControlResponderTest, FrequencyRequestFollowsTheRadio)
{
    Harness h;
    // 7,100,000 = 0x6C5660, which is 60 56 6C 00 on the wire.
    h.radio.tune(7'100'000);
    EXPECT_EQ(h.answer({"05 20 20 00 00"}), std::vector<std::string>{"0A 00 20 00 00 60 56 6C 00 00"});
    // Code 39 reads back 80 BB 00 00 = 0xBB80 = 48,000.
    h.radio.setRateCode(39);
    EXPECT_EQ(h.answer({"05 20 B8 00 00"}), std::vector<std::string>{"09 00 B8 00 00 80 BB 00 00"});
    // Once the client has set a rate, it is that rate it gets and reads
    // back, wherever the radio is.
    h.answer({"09 00 B8 00 00 40 0D 03 00"});
    // The radio moves after the client's set, and the read-back must keep the client's 200,000.
    h.radio.setRateCode(39);
    EXPECT_EQ(h.answer({"05 20 B8 00 00"}), std::vector<std::string>{"09 00 B8 00 00 40 0D 03 00"});
    // rateHz() reports the client's rate, not the radio's.
    EXPECT_EQ(h.responder.rateHz(), 200'000u);
}

// setStreaming alone changes the replies: the status byte goes from 0B to 0C and the receiver
// state's run byte from 01 to 02. The third state byte stays 00 because no run has set 24-bit.
TEST(ControlResponderTest, StatusAndStateFollowTheStream)
{
    Harness h;
    h.responder.setStreaming(true);
    EXPECT_EQ(h.answer({"04 20 05 00", "04 20 18 00"}),
              (std::vector<std::string>{"05 00 05 00 0C", "08 00 18 00 80 02 00 00"}));
}

// Unknown, read-only, misaddressed and wrong-length messages all get the two-byte reply 02 00. A
// two-byte item id must match in full, so 04 01 is not item 04. Messages with data types 3 to 7
// get no reply at all.
TEST(ControlResponderTest, NakAndSilence)
{
    runCases({
        {"unknown item requested", {"04 20 99 00"}, {"02 00"}},
        {"unknown item set", {"05 00 99 00 00"}, {"02 00"}},
        {"read-only item set", {"0D 00 01 00 43 6C 6F 75 64 53 44 52 00"}, {"02 00"}},
        {"range of another item", {"05 40 B8 00 00"}, {"02 00"}},
        {"header only", {"02 00"}, {"02 00"}},
        {"three bytes", {"03 20 05"}, {"02 00"}},
        {"item 0x0104 (two-byte id slip)", {"04 20 04 01"}, {"02 00"}},
        {"request with extra bytes", {"06 20 05 00 00 00"}, {"02 00"}},
        {"frequency set too short", {"09 00 20 00 00 60 56 6C 00"}, {"02 00"}},
        {"sample rate set too long", {"0A 00 B8 00 00 24 F4 00 00 00"}, {"02 00"}},
        {"receiver state set too short", {"07 00 18 00 80 02 80"}, {"02 00"}},
        {"packet size 2", {"05 00 C4 00 02"}, {"02 00"}},
        {"kept item without channel", {"04 00 38 00"}, {"02 00"}},
        {"data item ack (type 3) gets nothing", {"03 60 00"}, {}},
        {"data items (types 4-7) get nothing", {"04 80 00 00", "04 A0 00 00", "04 C0 00 00", "04 E0 00 00"}, {}},
    });
}

} // namespace
} // namespace ferrolink
