// Several clients on the answering control port: replies to the asker, a
// stream for each client that runs (the sessions with the stream's rules),
// bad input costs its client only.
#include "answer/ClientSessions.h"
#include "answer/StreamPlanner.h"
#include "radio/RadioControl.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolink {
namespace {

using test::hex;
using test::toHex;

// The sessions wired to the stream's rules as the application wires them;
// what the rules decide is written down.
struct Harness {
    RadioControl radio;
    ClientSessions sessions;
    StreamPlanner planner;
    std::vector<std::string> out;

    Harness()
    {
        radio.stateChanged.connect([this](RadioState state) {
            sessions.setRadioState(state);
            planner.radioChanged(state);
        });
        radio.selectRate(RateChoice::Rate100kHz);
        sessions.replyReady.connect(
            [this](ClientId c, ByteView reply) { out.push_back(std::to_string(c) + ": " + toHex(reply)); });
        sessions.disconnectRequested.connect([this](ClientId c) { out.push_back("drop " + std::to_string(c)); });
        sessions.tuneRequested.connect([this](ClientId c, std::int32_t hz) { planner.tune(c, hz); });
        sessions.rateChosen.connect([this](ClientId c, ServedRate r) { planner.setRate(c, r); });
        sessions.runRequested.connect([this](ClientId c, const RunRequest& r) { planner.run(c, r); });
        sessions.stopRequested.connect([this](ClientId c) { planner.stop(c); });
        sessions.left.connect([this](ClientId c) { planner.removeClient(c); });
        planner.streaming.connect([this](ClientId c, bool streaming) { sessions.setStreaming(c, streaming); });
        planner.tuneRadio.connect([this](std::int32_t hz) { out.push_back("tune " + std::to_string(hz)); });
        planner.setRadioRate.connect([this](int code) { out.push_back("rate code " + std::to_string(code)); });
        planner.moveRadio.connect([this](RadioState r, const char*) {
            out.push_back("radio " + std::to_string(r.frequencyHz) + " code " + std::to_string(r.rateCode));
        });
        planner.channelOpened.connect([this](const ChannelSetup& s) {
            const SampleFormat f = s.format;
            out.push_back("stream to " + std::to_string(s.client) + (f.wide ? " 24" : " 16")
                          + (f.large ? " large" : " small") + " port " + std::to_string(s.port)
                          + (s.clientHz != s.radioHz ? " at " + std::to_string(s.clientHz) : ""));
        });
        planner.channelClosed.connect([this](std::size_t) { out.push_back("stream stopped"); });
    }

    void addClient(ClientId client)
    {
        planner.addClient(client, {"127.0.0.1", 0});
        sessions.addClient(client);
    }

    bool streams(ClientId client) const { return planner.channelOf(client) != nullptr; }

    std::vector<std::string> feed(ClientId client, const std::string& bytes)
    {
        out.clear();
        sessions.feed(client, hex(bytes));
        return out;
    }
};

using Lines = std::vector<std::string>;

TEST(ClientSessionsTest, RepliesGoToTheAsker)
{
    Harness h;
    h.addClient(1);
    h.addClient(2);
    EXPECT_EQ(h.feed(2, "04 20 05 00 04 20 09 00"), (Lines{"2: 05 00 05 00 0B", "2: 08 00 09 00 53 44 52 03"}));
    EXPECT_EQ(h.feed(1, "0A 00 20 00 00 60 56 6C 00 00"), (Lines{"tune 7100000", "1: 0A 00 20 00 00 60 56 6C 00 00"}));
    EXPECT_EQ(h.feed(3, "04 20 05 00"), Lines{}); // unknown client: nothing
}

TEST(ClientSessionsTest, EachRunHasAStreamOfItsOwn)
{
    Harness h;
    h.addClient(1);
    h.addClient(2);
    EXPECT_EQ(
        h.feed(1, "0A 00 C5 00 7F 00 00 01 39 30 08 00 18 00 80 02 80 00"),
        (Lines{"1: 0A 00 C5 00 7F 00 00 01 39 30", "stream to 1 24 large port 12345", "1: 08 00 18 00 80 02 80 00"}));
    EXPECT_TRUE(h.streams(1));
    EXPECT_EQ(h.feed(1, "04 20 05 00"), Lines{"1: 05 00 05 00 0C"});
    EXPECT_EQ(h.feed(2, "05 00 C4 00 01 08 00 18 00 80 02 00 00"),
              (Lines{"2: 05 00 C4 00 01", "radio 14000000 code 9", "stream to 2 16 small port 0 at 96000",
                     "2: 08 00 18 00 80 02 00 00"}));                // the radio widens to hold both
    EXPECT_EQ(h.feed(1, "04 20 05 00"), Lines{"1: 05 00 05 00 0C"}); // still streaming
    EXPECT_EQ(h.feed(1, "08 00 18 00 80 01 00 00"),
              (Lines{"stream stopped", "radio 14000000 code 19", "1: 08 00 18 00 80 01 00 00"}));
    EXPECT_FALSE(h.streams(1));
    EXPECT_TRUE(h.streams(2));
    h.out.clear();
    h.sessions.removeClient(2);
    EXPECT_EQ(h.out, Lines{"stream stopped"});
    EXPECT_FALSE(h.streams(2));
    EXPECT_EQ(h.sessions.count(), 1u);
}

// A run the rules refuse (toward the address and port another client's
// stream takes) is answered as idle, and its status says so.
TEST(ClientSessionsTest, ARefusedRunIsAnsweredIdle)
{
    Harness h;
    h.addClient(1);
    h.addClient(2);
    h.feed(1, "0A 00 C5 00 7F 00 00 01 39 30 08 00 18 00 80 02 80 00");
    EXPECT_EQ(h.feed(2, "0A 00 C5 00 7F 00 00 01 39 30 08 00 18 00 80 02 80 00"),
              (Lines{"2: 0A 00 C5 00 7F 00 00 01 39 30", "2: 08 00 18 00 80 01 80 00"}));
    EXPECT_EQ(h.feed(2, "04 20 05 00 04 20 18 00"), (Lines{"2: 05 00 05 00 0B", "2: 08 00 18 00 80 01 80 00"}));
    EXPECT_FALSE(h.streams(2));
}

// Each client reads back its own frequency and rate, not another's.
TEST(ClientSessionsTest, ReadBacksAreTheClientsOwn)
{
    Harness h;
    h.addClient(1);
    h.addClient(2);
    h.feed(1, "0A 00 20 00 00 60 56 6C 00 00 09 00 B8 00 00 80 BB 00 00"); // 7.1 MHz, 48 kHz
    h.feed(2, "0A 00 20 00 00 78 58 6B 00 00 09 00 B8 00 00 00 77 01 00"); // 7.035 MHz, 96 kHz
    EXPECT_EQ(h.feed(1, "05 20 20 00 00 05 20 B8 00 00"),
              (Lines{"1: 0A 00 20 00 00 60 56 6C 00 00", "1: 09 00 B8 00 00 80 BB 00 00"}));
    EXPECT_EQ(h.feed(2, "05 20 20 00 00 05 20 B8 00 00"),
              (Lines{"2: 0A 00 20 00 00 78 58 6B 00 00", "2: 09 00 B8 00 00 00 77 01 00"}));
}

TEST(ClientSessionsTest, StopEndsTheStream)
{
    Harness h;
    h.addClient(5);
    h.feed(5, "08 00 18 00 80 02 80 00");
    EXPECT_EQ(h.feed(5, "08 00 18 00 80 01 00 00"), (Lines{"stream stopped", "5: 08 00 18 00 80 01 00 00"}));
    EXPECT_EQ(h.feed(5, "04 20 18 00"), Lines{"5: 08 00 18 00 80 01 00 00"});
}

TEST(ClientSessionsTest, UnframeableClientIsDroppedAlone)
{
    Harness h;
    h.addClient(1);
    h.addClient(2);
    h.feed(2, "08 00 18 00 80 02 80 00");
    // Answered up to the bad header, then dropped; its stream ends with it.
    EXPECT_EQ(h.feed(2, "04 20 05 00 01 00 04 20 05 00"), (Lines{"2: 05 00 05 00 0C", "stream stopped", "drop 2"}));
    EXPECT_EQ(h.sessions.count(), 1u);
    EXPECT_EQ(h.feed(2, "04 20 05 00"), Lines{});
    EXPECT_EQ(h.feed(1, "04 20 05 00"), Lines{"1: 05 00 05 00 0B"});
}

// The sequence an asynchronous client sends on connect and run, fed with
// every cut into two chunks: the replies never depend on the chunking.
TEST(ClientSessionsTest, RepliesDoNotDependOnChunking)
{
    const Bytes stream = hex("04 20 01 00 04 20 02 00 05 20 04 00 00 05 20 04 00 01 05 40 20 00 00"
                             "0A 00 20 00 00 60 56 6C 00 00 05 00 19 00 00 06 00 44 00 00 00"
                             "06 00 8A 00 00 03 09 00 B8 00 00 24 F4 00 00 05 00 C4 00 00"
                             "08 00 18 00 80 02 80 00 06 00 38 00 00 F6 04 20 05 00 04 20 B8 00"
                             "08 00 18 00 80 01 00 00");
    Harness whole;
    whole.addClient(1);
    whole.sessions.feed(1, stream);
    const Lines expected = whole.out;
    ASSERT_EQ(expected.size(), 20u); // 17 replies, tune, rate code, stream start... and stop
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        Harness h;
        h.addClient(1);
        h.sessions.feed(1, ByteView(stream).first(cut));
        h.sessions.feed(1, ByteView(stream).subspan(cut));
        ASSERT_EQ(h.out, expected) << "cut at " << cut;
    }
}

} // namespace
} // namespace ferrolink
