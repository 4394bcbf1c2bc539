/*
 * Keeps one heap-allocated session per client id. Each session's framer passes whole messages to
 * that client's responder, together with the radio state last given by setRadioState. Every
 * responder output is passed on with the client's id attached. When a client's bytes cannot be
 * framed, its session is removed (left fires) and then disconnectRequested fires.
 */
#include "answer/ClientSessions.h"

namespace ferrolink {

struct ClientSessions::Session {
    explicit Session(std::string serial)
        : responder(std::move(serial))
    {
    }
    MessageFramer framer;
    ControlResponder responder;
};

ClientSessions::ClientSessions() = default;
ClientSessions::~ClientSessions() = default;

void ClientSessions::addClient(ClientId client, std::string serial)
{
    auto session = std::make_unique<Session>(std::move(serial));
    ControlResponder& responder = session->responder;
    // Capturing the responder by reference holds because the session sits behind a unique_ptr, so
    // moving it into the map leaves it in place, and these connections are destroyed along with
    // it.
    session->framer.messageFramed.connect([this, &responder](ByteView message) { responder.answer(message, m_radio); });
    responder.replyReady.connect([this, client](ByteView reply) { replyReady.fire(client, reply); });
    responder.tuneRequested.connect([this, client](std::int32_t hz) { tuneRequested.fire(client, hz); });
    responder.rateChosen.connect([this, client](ServedRate rate) { rateChosen.fire(client, rate); });
    responder.runRequested.connect([this, client, &responder](SampleFormat format) {
        // Port and rate are read when the run fires, so they are the client's latest sets.
        runRequested.fire(client, RunRequest{format, responder.dataPort(), responder.rate()});
    });
    responder.stopRequested.connect([this, client] { stopRequested.fire(client); });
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
    if (!m_sessions.contains(client))
        return;
    left.fire(client);
    m_sessions.erase(client);
}

void ClientSessions::setStreaming(ClientId client, bool streaming)
{
    if (const auto it = m_sessions.find(client); it != m_sessions.end())
        it->second->responder.setStreaming(streaming);
}

} // namespace ferrolink
