// Fuzz target: the answering mode's control input. Bytes from three
// clients, in any chunking, with hang-ups and new connections in between,
// go through ClientSessions (a framer and a responder per client), wired as
// Application wires it: a client that cannot be framed is disconnected at
// once, from inside its own chunk.
//
// A model frames each client's whole byte stream apart from the code under
// test and counts its messages. Checked after every step:
//   - each client got exactly one reply per framed message of type 0-2
//     (set, request, range), none for data items, none after it failed;
//   - every reply is one well-formed message (its length field equals its
//     size) of type 0 or 2, or the NAK 02 00;
//   - a client is disconnected exactly when its stream holds a header with
//     length 1, and nothing reaches a client that is gone;
//   - the stream only ever follows a connected client.
#include "FuzzInput.h"

#include "answer/ClientSessions.h"
#include "answer/StreamPlanner.h"
#include "radio/RadioControl.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

using namespace ferrolink;

constexpr int kClients = 3;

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

    void add(std::span<const std::uint8_t> bytes)
    {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        std::size_t at = 0;
        answerable = 0;
        failed = false;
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
            at += length;
        }
    }
};

struct Harness {
    RadioControl radio;
    ClientSessions sessions;
    StreamPlanner planner;
    std::map<ClientId, ModelClient> live;  // connected clients, as the model sees them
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
        planner.channelOpened.connect([this](const ChannelSpec& spec) {
            if (!live.contains(spec.client))
                finding("stream started for a client that is gone", spec.client);
        });
    }

    void connect(int index)
    {
        slot[index] = ++lastId;
        live[slot[index]] = {};
        replies[slot[index]] = 0;
        planner.addClient(slot[index], {"127.0.0.1", 50000});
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
        for (const auto& [client, model] : live) {
            (void)model;
        }
        for (ClientId client = 1; client <= lastId; ++client) {
            if (planner.channelOf(client) && !live.contains(client))
                finding("a stream outlives its client", client);
        }
        if (sessions.count() != live.size())
            finding("sessions and connections differ", 0);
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
