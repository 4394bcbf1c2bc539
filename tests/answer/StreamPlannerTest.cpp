// The answering mode's rules for the streams and the radio, as a table:
// what clients do (connect, set, run, stop, leave) against what the rules
// tell the radio, the stream's channels and the sessions.
#include "answer/StreamPlanner.h"

#include "radio/RadioClock.h"
#include "radio/TuningWord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ferrolink {
namespace {

using Lines = std::vector<std::string>;

// The radio at 14 MHz and 96 kHz (rate code 19), as the start leaves it.
// Its blocks come back as its state, as RadioControl's do.
struct Harness {
    // The planner under test; each of its signals is logged into out and, for radio changes, fed
    // back.
    StreamPlanner planner;
    Lines out;
    // The rate each client last set through a "rate" step, handed to run; absent or empty means
    // the client set none.
    std::map<ClientId, std::optional<ServedRate>> rateOf; // a session's own rate set
    // The latest setup sent for each slot, updated on open, rerate and retune and removed on
    // close.
    std::map<std::size_t, ChannelSetup> channels;         // as the stream was told
    // Set by a "fail" step; the next channelOpened clears it and reports the open as failed.
    bool failNextOpen = false;

    // The initial radio is set before any signal is connected, so it leaves nothing in out.
    Harness()
    {
        planner.radioChanged({14'000'000, 19});
        // Each radio signal is logged and then reported back through radioChanged, as the radio's
        // replies would be; without this planner.radio() would keep the old setting. tune keeps
        // the current rate code and setRadioRate keeps the current frequency.
        planner.tuneRadio.connect([this](std::int32_t hz) {
            out.push_back("tune " + std::to_string(hz));
            planner.radioChanged({hz, planner.radio().rateCode});
        });
        planner.setRadioRate.connect([this](int code) {
            out.push_back("rate code " + std::to_string(code));
            planner.radioChanged({planner.radio().frequencyHz, code});
        });
        planner.moveRadio.connect([this](RadioState r, const char* why) {
            out.push_back("radio " + std::to_string(r.frequencyHz) + " code " + std::to_string(r.rateCode) + " (" + why
                          + ")");
            planner.radioChanged(r);
        });
        planner.radioStart.connect([this] { out.push_back("rr"); });
        planner.radioStop.connect([this] { out.push_back("ss"); });
        planner.radioWanted.connect([this](bool on) { out.push_back(on ? "watch" : "unwatch"); });
        planner.channelOpened.connect([this](const ChannelSetup& s) {
            channels[s.slot] = s;
            out.push_back("open " + std::to_string(s.slot) + " for " + std::to_string(s.client)
                          + (s.format.wide ? " 24" : " 16") + " to " + s.address + ':' + std::to_string(s.port) + ' '
                          + rates(s) + offset(s));
            // The failure is reported inside the open signal, so the close it causes appears in
            // the same step's lines.
            if (std::exchange(failNextOpen, false))
                planner.channelFailed(s.slot);
        });
        planner.channelRerated.connect([this](const ChannelSetup& s) {
            channels[s.slot] = s;
            out.push_back("rerate " + std::to_string(s.slot) + ' ' + rates(s) + offset(s) + mute(s));
        });
        planner.channelRetuned.connect([this](const ChannelSetup& s) {
            channels[s.slot] = s;
            out.push_back("retune " + std::to_string(s.slot) + offset(s) + mute(s));
        });
        planner.channelSilenced.connect([this](const ChannelSetup& s) {
            // One signal reports both ways; the setup's silent flag chooses the word.
            out.push_back((s.silent ? "silence " : "sound ") + std::to_string(s.slot));
        });
        planner.channelClosed.connect([this](std::size_t slot) {
            channels.erase(slot);
            out.push_back("close " + std::to_string(slot));
        });
        planner.streaming.connect([this](ClientId c, bool on) {
            out.push_back("client " + std::to_string(c) + (on ? " streams" : " idle"));
        });
    }

    // Logged as radio rate > client rate, e.g. "96000>62500" for a client served from 96 k.
    static std::string rates(const ChannelSetup& s)
    {
        return std::to_string(s.radioHz) + ">" + std::to_string(s.clientHz);
    }
    static std::string offset(const ChannelSetup& s)
    {
        // The shift is rounded to whole hertz for the log and left out when it is exactly zero.
        return s.offsetHz == 0 ? "" : " by " + std::to_string(std::lround(s.offsetHz));
    }
    static std::string mute(const ChannelSetup& s)
    {
        // mutePairs is left out when zero; the cases expect 10 ms of the radio's rate, e.g. 960 at
        // 96 k and 480 at 48 k.
        return s.mutePairs == 0 ? "" : " mute " + std::to_string(s.mutePairs);
    }

    // One step: "connect C [ADDRESS]", "tune C HZ", "rate C HZ",
    // "run C 16|24 [port P]", "stop C", "leave C", "fail" (the next channel
    // cannot be opened), "centre HZ".
    void step(const std::string& text)
    {
        std::istringstream words(text);
        std::string verb;
        ClientId client = 0;
        words >> verb;
        if (verb == "fail") {
            failNextOpen = true;
            return;
        }
        if (verb == "centre") {
            std::int32_t hz = 0;
            words >> hz;
            planner.fixCentre(hz);
            return;
        }
        // Every verb left after "fail" and "centre" takes a client number next.
        words >> client;
        if (verb == "connect") {
            // The default address is used when no word follows, since a failed string extraction
            // leaves it as it was.
            std::string address = "10.0.0." + std::to_string(client);
            words >> address;
            planner.addClient(client, {address, 50000});
        } else if (verb == "tune") {
            std::int32_t hz = 0;
            words >> hz;
            planner.tune(client, hz);
        } else if (verb == "rate") {
            std::uint32_t hz = 0;
            words >> hz;
            // The served rate is stored so a later "run" passes it; the planner is also told at
            // once.
            rateOf[client] = SampleRates::serve(hz);
            planner.setRate(client, *rateOf[client]);
        } else if (verb == "run") {
            // When "port P" is absent, port stays 0; the cases then expect the port 50000 given at
            // connect.
            int bits = 24;
            std::string portWord;
            std::uint16_t port = 0;
            words >> bits >> portWord >> port;
            // rateOf[client] inserts an empty rate when the client set none, so the run uses the
            // radio's rate.
            planner.run(client, {{bits == 24, true}, port, rateOf[client]});
        } else if (verb == "stop") {
            planner.stop(client);
        } else if (verb == "leave") {
            planner.removeClient(client);
            rateOf.erase(client);
        }
    }

    // out is cleared before each step, so afterwards it holds only what the last step caused.
    void steps(const std::vector<std::string>& all)
    {
        for (const std::string& s : all) {
            out.clear();
            step(s);
        }
    }
};

struct Case {
    const char* name;
    std::vector<std::string> steps;
    Lines expected; // what the last step caused
};

template <std::size_t N>
void checkAll(const Case (&cases)[N])
{
    // Each case gets a new Harness, so no state carries over from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.steps(c.steps);
        EXPECT_EQ(h.out, c.expected);
    }
}

// One client alone: the radio follows it as a receiver's client expects,
// its samples passed through where its rate is the radio's.
TEST(StreamPlannerTest, OneClientAlone)
{
    // 62,500 is served from 96 k, the radio rate above it; 200,000 needs 240 k, code 7. A repeated
    // tune to the same frequency still produces a radio block.
    const Case cases[] = {
        {"sets while nothing runs move the radio", {"connect 1", "tune 1 7100000"}, {"tune 7100000"}},
        {"a rate set moves the radio even when it stays", {"connect 1", "rate 1 96000"}, {"rate code 19"}},
        {"a run at the radio's frequency and rate: no block, then rr",
         {"connect 1", "tune 1 7100000", "rate 1 48000", "run 1 24"},
         {"client 1 streams", "open 0 for 1 24 to 10.0.0.1:50000 48000>48000", "watch", "rr"}},
        {"the port it named",
         {"connect 1", "run 1 16 port 12345"},
         {"client 1 streams", "open 0 for 1 16 to 10.0.0.1:12345 96000>96000", "watch", "rr"}},
        {"no rate set: the radio's; no frequency set: the radio's",
         {"connect 1", "run 1 24"},
         {"client 1 streams", "open 0 for 1 24 to 10.0.0.1:50000 96000>96000", "watch", "rr"}},
        {"its own rate, from the radio rate above it",
         {"connect 1", "rate 1 62500", "run 1 24"},
         {"client 1 streams", "open 0 for 1 24 to 10.0.0.1:50000 96000>62500", "watch", "rr"}},
        {"it retunes while running: the radio follows, no gap",
         {"connect 1", "tune 1 7100000", "run 1 24", "tune 1 7150000"},
         {"radio 7150000 code 19 (a client retuned)"}},
        {"the same frequency again: the block again, as a receiver's client sees it",
         {"connect 1", "tune 1 7100000", "run 1 24", "tune 1 7100000"},
         {"radio 7100000 code 19 (a client retuned)"}},
        {"a new rate while running: the radio's and a new converter, no gap",
         {"connect 1", "run 1 24", "rate 1 200000"},
         {"radio 14000000 code 7 (a client's new rate)", "rerate 0 240000>200000"}},
        {"its stop ends its stream and the radio's",
         {"connect 1", "run 1 24", "stop 1"},
         {"client 1 idle", "close 0", "unwatch", "ss"}},
        {"leaving ends its stream",
         {"connect 1", "run 1 24", "leave 1"},
         {"client 1 idle", "close 0", "unwatch", "ss"}},
        {"a run again starts its stream afresh in the same place",
         {"connect 1", "run 1 24", "run 1 16"},
         {"client 1 streams", "open 0 for 1 16 to 10.0.0.1:50000 96000>96000", "watch"}},
        {"a stream that cannot be opened ends at once",
         {"connect 1", "fail", "run 1 24"},
         {"client 1 streams", "open 0 for 1 24 to 10.0.0.1:50000 96000>96000", "client 1 idle", "close 0", "unwatch"}},
        {"a run from a client never connected is ignored", {"run 9 24"}, {}},
    };
    checkAll(cases);
}

// Several clients: a channel each, the radio moved only when they do not
// all fit, the latest served when they cannot.
TEST(StreamPlannerTest, SeveralClients)
{
    // Client 1 runs at 7,100,000 and 48 k, which makes the radio code 39; client 2 sets 7,101,000
    // and 8 k but has not run yet.
    const std::vector<std::string> two = {"connect 1", "tune 1 7100000", "rate 1 48000", "run 1 24",
                                          "connect 2", "tune 2 7101000", "rate 2 8000"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = two;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // At 48 k a 48 k band cannot fit (0.9 x 48 k is 43,200), so client 2's run moves the radio to
    // 96 k; client 2's shift is 7,101,000 - 7,100,000 = 1,000. After the retune to 14.2 MHz only
    // the latest is held, so client 1's shift becomes -7,100,000 and it is silenced.
    const Case cases[] = {
        {"a set from a client that does not run waits for its run", two, {}},
        {"a second run that does not fit: the radio moves to hold both, the first muted 10 ms",
         with({"run 2 16"}),
         {"client 2 streams", "radio 7100000 code 19 (a client runs)", "rerate 0 96000>48000 mute 960",
          "open 1 for 2 16 to 10.0.0.2:50000 96000>8000 by 1000", "watch"}},
        {"one retunes inside the band: only its shift, no block, no gap for the other",
         with({"run 2 16", "tune 2 7110000"}),
         {"retune 1 by 10000"}},
        {"one retunes outside every band: the latest served, the other silent",
         with({"run 2 16", "tune 2 14200000"}),
         {"radio 14200000 code 39 (a client retuned)", "rerate 0 48000>48000 by -7100000 mute 480", "silence 0",
          "rerate 1 48000>8000 mute 480"}},
        {"it stops: the other sounds again where it was",
         with({"run 2 16", "tune 2 14200000", "stop 2"}),
         {"client 2 idle", "close 1", "radio 7100000 code 39 (a stream ended)", "retune 0 mute 480", "sound 0"}},
        {"one left alone: the radio goes to it as to a lone client, 10 ms of zeros",
         with({"run 2 16", "stop 1"}),
         {"client 1 idle", "close 0", "radio 7101000 code 39 (a stream ended)", "rerate 1 48000>8000 mute 480"}},
        {"three, one stops, the two left fit: nothing at the radio",
         with({"run 2 16", "connect 3", "tune 3 7090000", "rate 3 8000", "run 3 16", "stop 3"}),
         {"client 3 idle", "close 2"}},
        {"the address and port another's stream takes: refused",
         {"connect 1 10.0.0.9", "connect 2 10.0.0.9", "run 1 24", "run 2 24"},
         {"client 2 idle"}},
        {"the same address, another port: its own stream",
         {"connect 1 10.0.0.9", "connect 2 10.0.0.9", "run 1 24", "run 2 24 port 50001"},
         {"client 2 streams", "radio 14000000 code 9 (a client runs)", "rerate 0 192000>96000 mute 1920",
          "open 1 for 2 24 to 10.0.0.9:50001 192000>96000", "watch"}},
    };
    // Each case replays the shared prefix and then its own steps.
    checkAll(cases);
}

TEST(StreamPlannerTest, FixedCentre)
{
    // Code 1 is 960 k. The edge case: 0.45 x 960,000 = 432,000, and an 8 k band's half of 4,000
    // leaves 428,000 from the centre; 428,001 is retuned and then silenced.
    const Case cases[] = {
        {"the radio goes there at 960 kHz at once", {"centre 7100000"}, {"radio 7100000 code 1 (a fixed centre)"}},
        {"no set moves it", {"centre 7100000", "connect 1", "tune 1 7000000", "rate 1 48000"}, {}},
        {"a channel inside is served with its shift",
         {"centre 7100000", "connect 1", "tune 1 7074000", "rate 1 48000", "run 1 24"},
         {"client 1 streams", "open 0 for 1 24 to 10.0.0.1:50000 960000>48000 by -26000", "watch", "rr"}},
        {"one outside gets zeros",
         {"centre 7100000", "connect 1", "tune 1 14074000", "rate 1 48000", "run 1 24"},
         {"client 1 streams", "open 0 for 1 24 to 10.0.0.1:50000 960000>48000 by 6974000", "silence 0", "watch", "rr"}},
        {"its band's edge: 0.45 of the radio's rate fits, a hertz more does not",
         {"centre 7100000", "connect 1", "tune 1 7528000", "rate 1 8000", "run 1 24", "tune 1 7528001"},
         {"retune 0 by 428001", "silence 0"}},
    };
    checkAll(cases);
}

// The 17th run has no room: refused; a client that leaves makes room.
TEST(StreamPlannerTest, SixteenChannelsAtMost)
{
    // Every client runs at 8 k from the start radio, so only the channel limit can refuse the
    // 17th.
    Harness h;
    for (ClientId c = 1; c <= 17; ++c) {
        h.step("connect " + std::to_string(c));
        h.step("rate " + std::to_string(c) + " 8000");
        h.step("run " + std::to_string(c) + " 16");
    }
    EXPECT_EQ(h.planner.channelCount(), 16u);
    EXPECT_EQ(h.planner.channelOf(17), nullptr);
    // Client 3 held slot 2, because slots count from 0; its leaving frees that slot for client 17.
    h.step("leave 3");
    h.out.clear();
    h.step("run 17 16");
    ASSERT_NE(h.planner.channelOf(17), nullptr);
    EXPECT_EQ(h.planner.channelOf(17)->slot, 2u);
}

// A channel's shift is its frequency less the centre the tuning word really
// gives: within a hundredth of a hertz, and none at the centre itself.
TEST(StreamPlannerTest, ShiftFromTheTuningWordSent)
{
    Harness h;
    // Two 48 k clients 26 kHz apart, so one channel has a non-zero shift from the radio's centre.
    h.steps({"connect 1", "tune 1 7100000", "rate 1 48000", "run 1 24", "connect 2", "tune 2 7074000", "rate 2 48000",
             "run 2 24"});
    const RadioState radio = h.planner.radio();
    // The centre the radio really gives: the tuning word times the clock divided by 2^32, which
    // can differ from the requested frequency by a fraction of a hertz.
    const double centre = static_cast<double>(tuningWord(radio.frequencyHz)) * kRadioClockHz / 4294967296.0;
    ASSERT_EQ(h.channels.size(), 2u);
    for (const auto& [slot, setup] : h.channels) {
        SCOPED_TRACE(slot);
        // The channel at the radio's own frequency must get a shift of exactly zero, not the
        // tuning word's small error.
        if (setup.frequencyHz == radio.frequencyHz)
            EXPECT_EQ(setup.offsetHz, 0.0);
        else
            EXPECT_NEAR(setup.offsetHz, setup.frequencyHz - centre, 1e-6);
        // Every shift also stays within 0.03 Hz of the nominal difference from the requested
        // centre.
        EXPECT_LT(std::abs(setup.offsetHz - (setup.frequencyHz - radio.frequencyHz)), 0.03);
    }
}

} // namespace
} // namespace ferrolink
