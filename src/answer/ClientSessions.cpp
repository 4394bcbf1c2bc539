#include "answer/ClientSessions.h"

namespace ferrolink {

struct ClientSessions::Session {
    MessageFramer framer;
    ControlResponder responder;
};

ClientSessions::ClientSessions() = default;
ClientSessions::~ClientSessions() = default;

void ClientSessions::addClient(ClientId client)
{
    auto session = std::make_unique<Session>();
    ControlResponder& responder = session->responder;
    session->framer.messageFramed.connect([this, &responder](ByteView message) { responder.answer(message, m_radio); });
    responder.replyReady.connect([this, client](ByteView reply) { replyReady.fire(client, reply); });
    responder.tuneRequested.connect([this](std::int32_t hz) { tuneRequested.fire(hz); });
    responder.rateChosen.connect([this, client](ServedRate rate) { rateChosen.fire(client, rate); });
    responder.runRequested.connect([this, client](SampleFormat format) { startStream(client, format); });
    responder.stopRequested.connect([this, client] { stopStream(client); });
    m_sessions[client] = std::move(session);
}

void ClientSessions::feed(ClientId client, ByteView chunk)
{
    const auto it = m_sessions.find(client);
    if (it == m_sessions.end())
        return;
    MessageFramer& framer = it->second->framer;
    framer.feed(chunk);
    if (framer.failed()) {
        removeClient(client);
        disconnectRequested.fire(client);
    }
}

void ClientSessions::removeClient(ClientId client)
{
    stopStream(client);
    m_sessions.erase(client);
}

void ClientSessions::startStream(ClientId client, SampleFormat format)
{
    if (m_streaming && *m_streaming != client) {
        if (const auto previous = m_sessions.find(*m_streaming); previous != m_sessions.end())
            previous->second->responder.setStreaming(false);
    }
    m_streaming = client;
    ControlResponder& responder = m_sessions.at(client)->responder;
    responder.setStreaming(true);
    streamStarted.fire(client, StreamRequest{format, responder.dataPort(), responder.rateHz()});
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
