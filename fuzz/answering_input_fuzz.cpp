// Fuzz target: the answering mode's control input. Bytes from five
// clients (each from an address of its own), in any chunking, with hang-ups
// and new connections in between, go through ClientSessions (a framer and
// a responder per client) and the stream's rules (StreamPlanner), wired as
// Application wires them: a client that cannot be framed is disconnected at
// once, from inside its own chunk; runs, sets, stops and disconnects open,
// move and close the clients' channels.
//
// A model frames each client's whole byte stream apart from the code under
// test and counts its messages. Checked after every step:
//   - each client got exactly one reply per framed message of type 0-2
//     (set, request, range), none for data items, none after it failed;
//   - every reply is one well-formed message (its length field equals its
//     size) of type 0 or 2, or the NAK 02 00;
//   - a client is disconnected exactly when its stream holds a header with
//     length 1, and nothing reaches a client that is gone;
//   - a channel only ever belongs to a connected client that runs, with the
//     frequency and the rate it last set, and no two channels share a
//     destination;
//   - the plan holds: one channel alone has the radio at its frequency and
//     the slowest rate at or above its own; with several, no silent channel
//     fits the radio's band (RadioPlan's fits), every served one fits it or
//     has the radio at its centre as a lone one would, and at least one is
//     served.
#include "FuzzInput.h"

#include "answer/ClientSessions.h"
#include "answer/StreamPlanner.h"
#include "radio/RadioControl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace ferrolink;

constexpr int kClients = 5;

[[noreturn]] void finding(const char* what, ClientId client)
{
    std::fprintf(stderr, "answering input: %s (client %llu)\n", what, static_cast<unsigned long long>(client));
    std::abort();
}

// Frames a whole byte stream: header length (0 means 8194), 1 unframeable.
struct ModelClient {
    Bytes stream;
    std::size_t answerable = 0; // messages of type 0-2 framed so far
    bool failed = false;
    std::optional<std::int32_t> frequencyHz; // its last frequency set (channel 0 or FF)
    std::optional<std::uint32_t> rateHz;     // its last rate set, as served

    void noteSet(std::span<const std::uint8_t> message);

    void add(std::span<const std::uint8_t> bytes)
    {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        std::size_t at = 0;
        answerable = 0;
        failed = false;
        frequencyHz.reset();
        rateHz.reset();
        while (stream.size() - at >= 2) {
            const unsigned field = (stream[at] | stream[at + 1] << 8) & 0x1FFF;
            const std::size_t length = field == 0 ? 8194 : field;
            if (length == 1) {
                failed = true;
                return;
            }
            if (stream.size() - at < length)
                return;
            if ((stream[at + 1] >> 5) <= 2)
                ++answerable;
            if ((stream[at + 1] >> 5) == 0 && length >= 4)
                noteSet(std::span<const std::uint8_t>(stream).subspan(at, length));
            at += length;
        }
    }
};

// A set's effect on what the client's channel must hold, as the control
// messages say it (apart from the code under test).
void ModelClient::noteSet(std::span<const std::uint8_t> message)
{
    const auto item = static_cast<unsigned>(message[2] | message[3] << 8);
    const auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(message[at] | message[at + 1] << 8 | message[at + 2] << 16)
               | static_cast<std::uint32_t>(message[at + 3]) << 24;
    };
    if (item == 0x0020 && message.size() == 10 && (message[4] == 0x00 || message[4] == 0xFF))
        frequencyHz = static_cast<std::int32_t>(le32(5));
    else if (item == 0x00B8 && message.size() == 9)
        rateHz = std::clamp(le32(5), SampleRates::kMinClientHz, SampleRates::kMaxClientHz);
}

struct Harness {
    RadioControl radio;
    ClientSessions sessions;
    StreamPlanner planner;
    std::map<ClientId, ModelClient> live; // connected clients, as the model sees them
    std::map<ClientId, std::size_t> replies;
    ClientId slot[kClients] = {};
    ClientId lastId = 0;

    Harness()
    {
        // The radio as the application wires it: requests read back what
        // the session's own sets (or another's) made of it.
        sessions.tuneRequested.connect([this](ClientId client, std::int32_t hz) { planner.tune(client, hz); });
        sessions.rateChosen.connect([this](ClientId client, ServedRate rate) { planner.setRate(client, rate); });
        sessions.runRequested.connect([this](ClientId client, const RunRequest& run) { planner.run(client, run); });
        sessions.stopRequested.connect([this](ClientId client) { planner.stop(client); });
        sessions.left.connect([this](ClientId client) { planner.removeClient(client); });
        planner.streaming.connect([this](ClientId client, bool on) { sessions.setStreaming(client, on); });
        planner.tuneRadio.connect([this](std::int32_t hz) { radio.tune(hz); });
        planner.setRadioRate.connect([this](int code) { radio.setRateCode(code); });
        planner.moveRadio.connect([this](RadioState state, const char*) { radio.set(state); });
        radio.stateChanged.connect([this](RadioState state) {
            sessions.setRadioState(state);
            planner.radioChanged(state);
        });
        sessions.replyReady.connect([this](ClientId client, ByteView reply) {
            if (!live.contains(client))
                finding("reply to a client that is gone", client);
            const bool nak = reply.size() == 2 && reply[0] == 0x02 && reply[1] == 0x00;
            const unsigned field = (reply[0] | reply[1] << 8) & 0x1FFF;
            const std::size_t length = field == 0 ? 8194 : field;
            const int type = reply[1] >> 5;
            if (!nak && (reply.size() < 4 || length != reply.size() || (type != 0 && type != 2)))
                finding("malformed reply", client);
            ++replies[client];
        });
        sessions.disconnectRequested.connect([this](ClientId client) {
            if (!live.contains(client) || !live[client].failed)
                finding("disconnected a client whose stream frames", client);
            hangUp(client);
        });
        planner.channelOpened.connect([this](const ChannelSetup& setup) {
            if (!live.contains(setup.client))
                finding("stream started for a client that is gone", setup.client);
        });
    }

    void connect(int index)
    {
        slot[index] = ++lastId;
        live[slot[index]] = {};
        replies[slot[index]] = 0;
        planner.addClient(slot[index], {"127.0.0." + std::to_string(index + 1), 50000});
        sessions.addClient(slot[index]);
    }

    void hangUp(ClientId client)
    {
        live.erase(client);
        replies.erase(client);
        sessions.removeClient(client);
    }

    void check()
    {
        for (const auto& [client, model] : live) {
            if (replies[client] != model.answerable)
                finding("reply count differs from the messages framed", client);
            if (model.failed)
                finding("unframeable client still connected", client);
        }
        checkChannels();
        if (sessions.count() != live.size())
            finding("sessions and connections differ", 0);
    }

    void checkChannels()
    {
        std::vector<const ChannelSetup*> channels;
        for (ClientId client = 1; client <= lastId; ++client) {
            const ChannelSetup* setup = planner.channelOf(client);
            if (!setup)
                continue;
            const auto model = live.find(client);
            if (model == live.end())
                finding("a stream outlives its client", client);
            if (model->second.frequencyHz && setup->frequencyHz != *model->second.frequencyHz)
                finding("a channel away from its client's frequency", client);
            if (model->second.rateHz && setup->clientHz != *model->second.rateHz)
                finding("a channel at another rate than its client's", client);
            for (const ChannelSetup* other : channels) {
                if (other->address == setup->address && other->port == setup->port)
                    finding("two channels toward one destination", client);
            }
            channels.push_back(setup);
        }
        if (channels.size() > StreamPlanner::kMaxChannels)
            finding("more channels than the table holds", 0);
        const RadioState radio = planner.radio();
        if (radio != this->radio.state())
            finding("the plan's radio is not the radio's", 0);
        if (channels.size() == 1) {
            const ChannelSetup& alone = *channels.front();
            if (radio.frequencyHz != alone.frequencyHz || radio.rateCode != SampleRates::serve(alone.clientHz).code
                || alone.silent)
                finding("a lone channel without the radio to itself", alone.client);
        } else if (!channels.empty()) {
            bool served = false;
            for (const ChannelSetup* setup : channels) {
                const bool fitsRadio = fits({setup->client, setup->frequencyHz, setup->clientHz, 0}, radio);
                // The latest request wins even where its band is wider than
                // the radio's flat part: the radio then sits at it as for a
                // lone channel.
                const bool atItsCentre = radio.frequencyHz == setup->frequencyHz
                                         && radio.rateCode == SampleRates::serve(setup->clientHz).code;
                if (setup->silent && fitsRadio)
                    finding("a silent channel that fits", setup->client);
                if (!setup->silent && !fitsRadio && !atItsCentre)
                    finding("a channel served outside the band", setup->client);
                served = served || !setup->silent;
            }
            if (!served)
                finding("every channel silent", 0);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Harness harness;
    for (int i = 0; i < kClients; ++i)
        harness.connect(i);

    fuzz::FuzzInput input(data, size);
    while (!input.empty()) {
        const std::uint8_t op = input.byte();
        const int index = op % kClients;
        const ClientId client = harness.slot[index];
        if ((op / kClients) % 8 == 7) {
            // Hang up (if still there) and connect anew in the same slot.
            if (harness.live.contains(client))
                harness.hangUp(client);
            harness.connect(index);
        } else if (harness.live.contains(client)) {
            const auto chunk = input.chunk();
            harness.live[client].add(chunk);
            harness.sessions.feed(client, ByteView(chunk.data(), chunk.size()));
        } else {
            input.chunk();
        }
        harness.check();
    }
    return 0;
}
