// The answering mode's rules for the stream and the radio, as a table:
// what clients do (connect, set, run, stop, leave) and what the radio is
// told from elsewhere, against what the rules tell the radio, the stream
// and the sessions.
#include "answer/StreamPlanner.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ferrolink {
namespace {

using Lines = std::vector<std::string>;

// A radio at 96 kHz (rate code 19), as the start leaves it.
struct Harness {
    StreamPlanner planner;
    Lines out;
    bool failNextStart = false;

    Harness()
    {
        planner.radioChanged({14'000'000, 19});
        planner.tuneRadio.connect([this](std::int32_t hz) { out.push_back("tune " + std::to_string(hz)); });
        planner.setRadioRate.connect([this](int code) {
            out.push_back("rate code " + std::to_string(code));
            planner.radioChanged({14'000'000, code}); // the radio's block goes out and comes back as its state
        });
        planner.radioStart.connect([this] { out.push_back("rr"); });
        planner.radioStop.connect([this] { out.push_back("ss"); });
        planner.radioWanted.connect([this](bool on) { out.push_back(on ? "watch" : "unwatch"); });
        planner.streamStarted.connect([this](const StreamSpec& s) {
            out.push_back("stream " + std::to_string(s.client) + (s.format.wide ? " 24" : " 16") + " to " + s.address
                          + ':' + std::to_string(s.port) + ' ' + rates(s));
            if (std::exchange(failNextStart, false))
                planner.streamFailed();
        });
        planner.streamRerated.connect([this](const StreamSpec& s) { out.push_back("rerate " + rates(s)); });
        planner.streamStopped.connect([this] { out.push_back("stopped"); });
        planner.streaming.connect([this](ClientId c, bool on) {
            out.push_back("client " + std::to_string(c) + (on ? " streams" : " idle"));
        });
    }

    static std::string rates(const StreamSpec& s)
    {
        return std::to_string(s.radioHz) + ">" + std::to_string(s.clientHz);
    }

    // One step: "connect C", "tune C HZ", "rate C HZ", "run C 16|24 [port P]",
    // "stop C", "leave C", "radio CODE" (a block sent by someone else),
    // "fail" (the next stream cannot start).
    void step(const std::string& text)
    {
        std::istringstream words(text);
        std::string verb;
        ClientId client = 0;
        words >> verb;
        if (verb == "fail") {
            failNextStart = true;
            return;
        }
        if (verb == "radio") {
            int code = 0;
            words >> code;
            planner.radioChanged({14'000'000, code});
            return;
        }
        words >> client;
        if (verb == "connect") {
            planner.addClient(client, {"10.0.0." + std::to_string(client), 50000});
        } else if (verb == "tune") {
            std::int32_t hz = 0;
            words >> hz;
            planner.tune(client, hz);
        } else if (verb == "rate") {
            std::uint32_t hz = 0;
            words >> hz;
            rateOf[client] = SampleRates::serve(hz);
            planner.setRate(client, *rateOf[client]);
        } else if (verb == "run") {
            int bits = 24;
            std::string portWord;
            std::uint16_t port = 0;
            words >> bits >> portWord >> port;
            planner.run(client, {{bits == 24, true}, port, rateOf[client]});
        } else if (verb == "stop") {
            planner.stop(client);
        } else if (verb == "leave") {
            planner.removeClient(client);
            rateOf.erase(client);
        }
    }

    // What a session remembers of its own rate set, as ClientSessions does.
    std::map<ClientId, std::optional<ServedRate>> rateOf;
};

TEST(StreamPlannerTest, Table)
{
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        Lines expected; // what the last step caused
    };
    const Case cases[] = {
        {"a set from a client moves the radio, running or not",
         {"connect 1", "tune 1 7100000"},
         {"tune 7100000"}},
        {"a rate set moves the radio even when it stays",
         {"connect 1", "rate 1 96000"},
         {"rate code 19"}},
        {"a run at the radio's rate: to its address and control port, then rr",
         {"connect 1", "run 1 24"},
         {"client 1 streams", "stream 1 24 to 10.0.0.1:50000 96000>96000", "watch", "rr"}},
        {"the port it named",
         {"connect 1", "run 1 16 port 12345"},
         {"client 1 streams", "stream 1 16 to 10.0.0.1:12345 96000>96000", "watch", "rr"}},
        {"its own rate, served from the radio's rate above it (set at its run when another moved it)",
         {"connect 1", "connect 2", "rate 1 62500", "rate 2 192000", "run 1 24"},
         {"client 1 streams", "stream 1 24 to 10.0.0.1:50000 96000>62500", "rate code 19", "watch", "rr"}},
        {"another's run takes the stream over: no second rr",
         {"connect 1", "connect 2", "run 1 24", "run 2 16"},
         {"client 1 idle", "client 2 streams", "stream 2 16 to 10.0.0.2:50000 96000>96000", "watch"}},
        {"a stop from a client that does not stream changes nothing",
         {"connect 1", "connect 2", "run 1 24", "stop 2"},
         {}},
        {"its stop ends the stream and the radio's",
         {"connect 1", "run 1 24", "stop 1"},
         {"client 1 idle", "stopped", "unwatch", "ss"}},
        {"leaving ends its stream",
         {"connect 1", "run 1 24", "leave 1"},
         {"client 1 idle", "stopped", "unwatch", "ss"}},
        {"a run after a stop sends rr again",
         {"connect 1", "run 1 24", "stop 1", "run 1 24"},
         {"client 1 streams", "stream 1 24 to 10.0.0.1:50000 96000>96000", "watch", "rr"}},
        {"the running client's rate set: the radio moves and the stream follows both",
         {"connect 1", "rate 1 96000", "run 1 24", "rate 1 200000"},
         {"rate code 7", "rerate 240000>200000"}},
        {"another client's rate set moves the radio under the stream, which keeps its client's rate",
         {"connect 1", "connect 2", "rate 1 62500", "run 1 24", "rate 2 384000"},
         {"rate code 4", "rerate 384000>62500"}},
        {"a client that set no rate follows the radio's",
         {"connect 1", "connect 2", "run 1 24", "rate 2 48000"},
         {"rate code 39", "rerate 48000>48000"}},
        {"the radio changed from elsewhere (the window): the stream follows",
         {"connect 1", "rate 1 62500", "run 1 24", "radio 9"},
         {"rerate 192000>62500"}},
        {"the radio told what it has already: nothing for the stream",
         {"connect 1", "run 1 24", "radio 19"},
         {}},
        {"a stream that cannot start ends as a stop does",
         {"connect 1", "fail", "run 1 24"},
         {"client 1 streams", "stream 1 24 to 10.0.0.1:50000 96000>96000", "client 1 idle", "stopped", "unwatch"}},
        {"a run from a client never connected is ignored",
         {"run 9 24"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (const std::string& s : c.steps) {
            h.out.clear();
            h.step(s);
        }
        EXPECT_EQ(h.out, c.expected);
    }
}

// What the rules say runs, after each kind of ending.
TEST(StreamPlannerTest, StreamAsItRuns)
{
    Harness h;
    h.step("connect 1");
    h.step("connect 2");
    h.step("rate 2 62500");
    h.step("run 2 16 port 7000");
    ASSERT_TRUE(h.planner.stream().has_value());
    EXPECT_EQ(h.planner.stream()->client, 2u);
    EXPECT_EQ(h.planner.stream()->port, 7000);
    EXPECT_EQ(h.planner.stream()->clientHz, 62'500u);
    h.step("run 1 24");
    EXPECT_EQ(h.planner.stream()->client, 1u);
    h.step("leave 2"); // not the one streaming
    EXPECT_EQ(h.planner.stream()->client, 1u);
    h.step("leave 1");
    EXPECT_FALSE(h.planner.stream().has_value());
    h.step("run 1 24"); // gone: nothing
    EXPECT_FALSE(h.planner.stream().has_value());
}

} // namespace
} // namespace ferrolink
