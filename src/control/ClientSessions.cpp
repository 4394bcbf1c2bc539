/*
 * Keeps one framer and one responder per connected client, keyed by ClientId. feed() frames a
 * client's chunk, each framed message goes to that client's responder, and the responder's outputs
 * leave tagged with the client. At most one client streams at a time, and m_streaming holds which
 * one. m_feeding and m_feedingEnded let removeClient() arrive from inside a feed: the session then
 * outlives its own running handlers and is erased once its chunk is done.
 */
#include "control/ClientSessions.h"

namespace ferrolink {

struct ClientSessions::Session {
    explicit Session(const RadioControl& radio)
        : responder(radio)
    {
    }
    MessageFramer framer;
    ControlResponder responder;
};

ClientSessions::ClientSessions(const RadioControl& radio)
    : m_radio(radio)
{
}

ClientSessions::~ClientSessions() = default;

void ClientSessions::addClient(ClientId client)
{
    auto session = std::make_unique<Session>(m_radio);
    ControlResponder& responder = session->responder;
    // The reference stays valid after the move below: the map takes over the unique_ptr, while the
    // Session itself stays where it was allocated.
    session->framer.messageFramed.connect([this, client, &responder](ByteView message) {
        if (m_feeding == client && m_feedingEnded)
            return; // the connection is gone: the rest of the chunk goes unanswered
        responder.answer(message);
    });
    responder.replyReady.connect([this, client](ByteView reply) { replyReady.fire(client, reply); });
    responder.tuneRequested.connect([this](std::int32_t hz) { tuneRequested.fire(hz); });
    responder.rateCodeChosen.connect([this](int code) { rateCodeChosen.fire(code); });
    responder.runRequested.connect([this, client](SampleFormat format) { startStream(client, format); });
    responder.stopRequested.connect([this, client] { stopStream(client); });
    m_sessions[client] = std::move(session);
}

void ClientSessions::feed(ClientId client, ByteView chunk)
{
    const auto it = m_sessions.find(client);
    // A feed that arrives while a chunk is already being framed is ignored.
    if (it == m_sessions.end() || m_feeding)
        return;
    MessageFramer& framer = it->second->framer;
    m_feeding = client;
    m_feedingEnded = false;
    framer.feed(chunk);
    m_feeding.reset();
    // The client was removed during its own chunk, so it is erased now that its framer is idle. No
    // disconnect is asked for, because the connection is already gone.
    if (m_feedingEnded) {
        erase(client);
    } else if (framer.failed()) {
        erase(client);
        disconnectRequested.fire(client);
    }
}

void ClientSessions::removeClient(ClientId client)
{
    if (m_feeding == client) {
        m_feedingEnded = true; // erased when its chunk is done
        stopStream(client);
        return;
    }
    erase(client);
}

void ClientSessions::erase(ClientId client)
{
    stopStream(client);
    m_sessions.erase(client);
}

void ClientSessions::startStream(ClientId client, SampleFormat format)
{
    if (m_feeding == client && m_feedingEnded)
        return; // its connection went away while the run was being answered
    // A new stream replaces the old one: the previous client's responder is told it no longer
    // streams, and streamStopped does not fire for it.
    if (m_streaming && *m_streaming != client) {
        if (const auto previous = m_sessions.find(*m_streaming); previous != m_sessions.end())
            previous->second->responder.setStreaming(false);
    }
    m_streaming = client;
    ControlResponder& responder = m_sessions.at(client)->responder;
    responder.setStreaming(true);
    streamStarted.fire(client, format, responder.dataPort());
}

void ClientSessions::stopStream(ClientId client)
{
    if (m_streaming != client)
        return;
    m_streaming.reset();
    if (const auto it = m_sessions.find(client); it != m_sessions.end())
        it->second->responder.setStreaming(false);
    streamStopped.fire();
}

} // namespace ferrolink
