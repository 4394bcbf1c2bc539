// ClientSessions: the answering side of the control port, for any number
// of clients at once.
//
// Each client gets a session of its own: a MessageFramer for its byte
// stream and a ControlResponder for its messages, so replies go to the
// client that asked, in the order it asked. The radio is shared: a tune or
// rate set from any client reaches it. The stream follows the client whose
// run came last; its stop, its disconnect or another client's run ends it.
//
// Inputs:  addClient, feed (a chunk from one client), removeClient;
//          setRadioState (what the radio is tuned to, read back by requests).
// Outputs: replyReady (client, reply); disconnectRequested (a client whose
//          bytes cannot be framed); tuneRequested, rateChosen (client, how
//          its rate is served; toward the radio and a running stream);
//          streamStarted (client, what it asked for: StreamRequest) and
//          streamStopped.
#pragma once

#include "base/Bytes.h"
#include "base/Output.h"
#include "answer/ControlResponder.h"
#include "answer/MessageFramer.h"
#include "net/ClientId.h"
#include "radio/RadioState.h"
#include "base/SampleFormat.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace ferrolink {

// What a client's run asks for.
struct StreamRequest {
    SampleFormat format;
    std::uint16_t dataPort = 0; // 0: the port of the control connection
    std::uint32_t rateHz = 0;   // 0: the radio's rate, as it is
};

class ClientSessions {
public:
    ClientSessions();
    ~ClientSessions();

    Output<ClientId, ByteView> replyReady;
    Output<ClientId> disconnectRequested;
    Output<std::int32_t> tuneRequested;
    Output<ClientId, ServedRate> rateChosen;
    Output<ClientId, StreamRequest> streamStarted;
    Output<> streamStopped;

    void addClient(ClientId client);
    void feed(ClientId client, ByteView chunk);
    void removeClient(ClientId client);
    void setRadioState(RadioState state) { m_radio = state; }

    std::size_t count() const { return m_sessions.size(); }
    std::optional<ClientId> streamingClient() const { return m_streaming; }

private:
    struct Session;

    void startStream(ClientId client, SampleFormat format);
    void stopStream(ClientId client);

    RadioState m_radio;
    std::map<ClientId, std::unique_ptr<Session>> m_sessions;
    std::optional<ClientId> m_streaming;
};

} // namespace ferrolink
