// ClientSessions: the answering side of the control port, for any number
// of clients at once.
//
// Each client gets a session of its own: a MessageFramer for its byte
// stream and a ControlResponder for its messages, so replies go to the
// client that asked, in the order it asked. What a client asks of the radio
// and the stream goes out with its id; the rules (StreamPlanner) decide,
// and say back which clients stream, which their replies then read.
//
// Inputs:  addClient, feed (a chunk from one client), removeClient;
//          setRadioState (what the radio is tuned to, read back by
//          requests); setStreaming (whether a client's stream runs).
// Outputs: replyReady (client, reply); disconnectRequested (a client whose
//          bytes cannot be framed); per client: tuneRequested,
//          rateChosen (how its rate set is served), runRequested (what its
//          run asks for: RunRequest), stopRequested; left, when a client is
//          removed (before its session goes).
#pragma once

#include "answer/ControlResponder.h"
#include "answer/MessageFramer.h"
#include "answer/ReceiverIdentity.h"
#include "answer/RunRequest.h"
#include "base/Bytes.h"
#include "base/Output.h"
#include "net/ClientId.h"
#include "radio/RadioState.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ferrolink {

class ClientSessions {
public:
    ClientSessions();
    ~ClientSessions();

    Output<ClientId, ByteView> replyReady;
    Output<ClientId> disconnectRequested;
    Output<ClientId, std::int32_t> tuneRequested;
    Output<ClientId, ServedRate> rateChosen;
    Output<ClientId, const RunRequest&> runRequested;
    Output<ClientId> stopRequested;
    Output<ClientId> left;

    // serial: the receiver's serial for the control port it came through.
    void addClient(ClientId client, std::string serial = ReceiverIdentity::serialFor(0));
    void feed(ClientId client, ByteView chunk);
    void removeClient(ClientId client);
    void setRadioState(RadioState state) { m_radio = state; }
    void setStreaming(ClientId client, bool streaming);

    std::size_t count() const { return m_sessions.size(); }

private:
    struct Session;

    RadioState m_radio;
    std::map<ClientId, std::unique_ptr<Session>> m_sessions;
};

} // namespace ferrolink
