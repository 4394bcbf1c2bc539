// StreamPlanner: the answering mode's rules for the stream and the radio.
// It decides which client's run gets the stream, where the stream goes, at
// which rate it leaves the radio and reaches the client, and when the radio
// streams at all. It knows nothing of sockets or windows: it hears what the
// clients asked for (ClientSessions) and what the radio was last told
// (RadioControl), and says what is to be done.
//
// The rules:
// - The stream follows the client whose run came last; its stop, its
//   disconnect or another client's run ends it for that client.
// - It goes to the client's own address (its control connection's peer,
//   never one named in a message) and to the port it named (0x00C5), or
//   else to the control port it connected to.
// - A client that set a rate gets exactly that rate (ServedRate), from the
//   radio's rate at or above it; one that set none gets the radio's rate,
//   whatever it is, and follows it. A rate set from any client moves the
//   radio; a running stream follows the radio's rate and its client's.
// - A frequency set from any client tunes the radio.
// - The radio streams only while a client runs: "rr" on the first run,
//   "ss" when the stream ends; a takeover by another client sends neither.
//
// Inputs:  addClient (its address and the control port it came in on),
//          removeClient; tune, setRate, run, stop from a client;
//          radioChanged whenever the radio was sent a block (whoever caused
//          it); streamFailed when the stream could not be started.
// Outputs: toward the radio: tuneRadio, setRadioRate (a rate code),
//          radioStart ("rr"), radioStop ("ss"), radioWanted (a client runs:
//          the radio is to be watched); toward the stream: streamStarted,
//          streamRerated (the running stream's rates changed),
//          streamStopped; toward the sessions: streaming (client, whether
//          it now streams), for what it reads back.
//
// Each output fires before the input that caused it returns, so by the time
// a client hears its run or rate set confirmed, the stream and the radio
// have been told.
#pragma once

#include "answer/RunRequest.h"
#include "base/Output.h"
#include "base/SampleFormat.h"
#include "net/ClientId.h"
#include "radio/RadioState.h"
#include "radio/SampleRates.h"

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

// A stream as it is to run: for whom, in which format, to where, from which
// radio rate to which client rate.
struct StreamSpec {
    ClientId client = 0;
    SampleFormat format;
    std::string address;
    std::uint16_t port = 0;
    std::uint32_t radioHz = 0;
    std::uint32_t clientHz = 0;
};

class StreamPlanner {
public:
    Output<std::int32_t> tuneRadio;
    Output<int> setRadioRate;
    Output<> radioStart;
    Output<> radioStop;
    Output<bool> radioWanted;
    Output<const StreamSpec&> streamStarted;
    Output<const StreamSpec&> streamRerated;
    Output<> streamStopped;
    Output<ClientId, bool> streaming;

    void addClient(ClientId client, ClientPeer peer);
    void removeClient(ClientId client);
    void tune(ClientId client, std::int32_t frequencyHz);
    void setRate(ClientId client, ServedRate rate);
    void run(ClientId client, const RunRequest& request);
    void stop(ClientId client);
    void radioChanged(RadioState state);
    void streamFailed();

    // The stream as it runs, if one does.
    const std::optional<StreamSpec>& stream() const { return m_stream; }

private:
    void endStream();
    // The running stream's rates as the radio and its client now want them;
    // told to the stream when they changed.
    void followRates();

    RadioState m_radio; // as last told, by anyone
    std::map<ClientId, ClientPeer> m_clients;
    std::optional<StreamSpec> m_stream; // as it runs
    std::uint32_t m_clientHz = 0;       // the rate its client set
    bool m_followsRadio = false;        // its client set none: the radio's
    bool m_startFailed = false;
    bool m_radioStreaming = false;      // "rr" sent, "ss" not yet
};

} // namespace ferrolink
