// StreamPlanner: the answering mode's rules for the streams and the radio.
// Each running client gets a channel of its own (its frequency, rate,
// format, destination and packet numbering); the planner decides where the
// radio sits (RadioPlan), what each channel's shift and rates are, which
// channels are silent, and when the radio streams at all. It knows nothing
// of sockets or windows: it hears what the clients ask for
// (ClientSessions) and what the radio was last told (RadioControl), and
// says what is to be done.
//
// The rules:
// - A client's run opens its channel (at most kMaxChannels at once); it
//   goes to the client's own address (its control connection's peer, never
//   one named in a message) and to the port it named (0x00C5), or else to
//   the control port it connected to. A run beyond the table, or toward an
//   address and port another channel streams to, is refused (the client's
//   run reply says stopped). Its stop or its leaving closes its channel.
// - A channel's frequency is its client's last frequency set (the radio's
//   when it set none); its rate the client's rate set (the radio's when it
//   set none), served exactly (SampleRates::serve).
// - The radio follows the channels (RadioPlan): one channel alone is served
//   as a receiver would, the radio at its frequency and the slowest rate at
//   or above its own; several share the radio's band, which moves only when
//   they do not all fit; where they cannot all fit, the latest request wins
//   and the others are silent (zeros) until they fit again. A fixed centre
//   (--centre) never moves.
// - A set from a client that is not running moves the radio only while no
//   channel runs (and no centre is fixed); otherwise it takes effect at that
//   client's run.
// - Each channel's shift is its frequency less the radio's actual centre
//   (the tuning word as sent: an error below the word's 0.03 Hz step); a
//   channel exactly at the centre asked for has none. When the radio moves
//   under several channels, each gets 10 ms of zeros while datagrams of the
//   old setting may still arrive.
// - The radio streams only while a channel runs: "rr" on the first run,
//   "ss" when the last channel closes.
//
// Inputs:  addClient (its address and the control port it came in on),
//          removeClient; tune, setRate, run, stop from a client;
//          radioChanged whenever the radio was sent a block (whoever caused
//          it); channelFailed when a channel could not be opened;
//          fixCentre (--centre).
// Outputs: toward the radio: tuneRadio, setRadioRate (a set while nothing
//          runs), moveRadio (the plan's setting: one block), radioStart
//          ("rr"), radioStop ("ss"), radioWanted (a channel runs: the radio
//          is to be watched); toward the stream: channelOpened,
//          channelRerated, channelRetuned, channelSilenced, channelClosed;
//          toward the sessions: streaming (client, whether it now streams).
//
// Each output fires before the input that caused it returns, so by the time
// a client hears its run or set confirmed, the stream and the radio have
// been told.
#pragma once

#include "answer/RadioPlan.h"
#include "answer/RunRequest.h"
#include "base/Output.h"
#include "base/SampleFormat.h"
#include "net/ClientId.h"
#include "radio/RadioState.h"
#include "radio/SampleRates.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ferrolink {

// Where a client's control connection comes from, and the control port it
// reached.
struct ClientPeer {
    std::string address; // dotted IPv4
    std::uint16_t controlPort = 0;
};

// One channel as the stream is to run it.
struct ChannelSetup {
    std::size_t slot = 0; // in the stream's table
    ClientId client = 0;
    SampleFormat format;
    std::string address;
    std::uint16_t port = 0;
    std::int32_t frequencyHz = 0;
    std::uint32_t radioHz = 0;
    std::uint32_t clientHz = 0;
    double offsetHz = 0;       // its frequency less the radio's actual centre
    bool silent = false;       // its band lies outside the radio's
    std::size_t mutePairs = 0; // zeros for this many radio pairs first (the radio moved)
};

class StreamPlanner {
public:
    static constexpr std::size_t kMaxChannels = RadioPlan::kMaxChannels;

    Output<std::int32_t> tuneRadio;
    Output<int> setRadioRate;
    Output<RadioState, const char*> moveRadio; // the setting and why
    Output<> radioStart;
    Output<> radioStop;
    Output<bool> radioWanted;
    Output<const ChannelSetup&> channelOpened;
    Output<const ChannelSetup&> channelRerated;
    Output<const ChannelSetup&> channelRetuned;
    Output<const ChannelSetup&> channelSilenced; // silent or not, as setup.silent says
    Output<std::size_t> channelClosed;
    Output<ClientId, bool> streaming;

    void addClient(ClientId client, ClientPeer peer);
    void removeClient(ClientId client);
    void tune(ClientId client, std::int32_t frequencyHz);
    void setRate(ClientId client, ServedRate rate);
    void run(ClientId client, const RunRequest& request);
    void stop(ClientId client);
    void radioChanged(RadioState state);
    void channelFailed(std::size_t slot);
    // The radio at this centre and its fastest rate for good: no client
    // moves it. Moves it there at once.
    void fixCentre(std::int32_t centreHz);

    std::size_t channelCount() const;
    // The channel of a client, if it runs one.
    const ChannelSetup* channelOf(ClientId client) const;
    RadioState radio() const { return m_radio; }

private:
    struct Client {
        ClientPeer peer;
        std::optional<std::int32_t> frequencyHz; // its last frequency set
    };
    struct Slot {
        bool open = false;          // a client runs in it
        bool opened = false;        // the stream was told
        bool silentNow = false;     // the stream was told it is silent
        ChannelSetup setup;         // as the stream runs it
        std::uint32_t wantedHz = 0; // its client's rate
        std::uint64_t askedAt = 0;  // its latest request, in m_requests
    };

    Slot* slotOf(ClientId client);
    // started: its run was told to the log (and not refused by the stream).
    void close(Slot& slot, bool started);
    // Plans the radio for the channels that run and brings the radio and
    // every channel to it. forceBlock: a running client's own set; alone, it
    // sends its block even where nothing changes, and follows without a
    // gap, as a receiver's client would.
    void replan(const char* why, bool forceBlock = false);

    RadioState m_radio; // as last told, by anyone
    std::optional<std::int32_t> m_fixedCentreHz;
    std::map<ClientId, Client> m_clients;
    std::array<Slot, kMaxChannels> m_slots;
    std::uint64_t m_requests = 0;  // counts requests, for their recency
    bool m_radioStreaming = false; // "rr" sent, "ss" not yet
};

} // namespace ferrolink
