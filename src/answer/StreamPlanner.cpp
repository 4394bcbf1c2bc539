#include "answer/StreamPlanner.h"

#include "base/Log.h"

#include <utility>

namespace ferrolink {

namespace {

const char* formatName(SampleFormat format)
{
    if (format.wide)
        return format.large ? "24-bit large" : "24-bit small";
    return format.large ? "16-bit large" : "16-bit small";
}

std::string destinationText(const StreamSpec& spec)
{
    return spec.address + ':' + std::to_string(spec.port);
}

} // namespace

void StreamPlanner::addClient(ClientId client, ClientPeer peer)
{
    m_clients[client] = std::move(peer);
}

void StreamPlanner::removeClient(ClientId client)
{
    stop(client);
    m_clients.erase(client);
}

void StreamPlanner::tune(ClientId, std::int32_t frequencyHz)
{
    m_radio.frequencyHz = frequencyHz;
    tuneRadio.fire(frequencyHz);
}

void StreamPlanner::setRate(ClientId client, ServedRate rate)
{
    if (m_stream && m_stream->client == client) {
        m_clientHz = rate.clientHz; // its running stream follows
        m_followsRadio = false;
    }
    m_radio.rateCode = rate.code;
    setRadioRate.fire(rate.code);
    followRates();
}

void StreamPlanner::run(ClientId client, const RunRequest& request)
{
    const auto peer = m_clients.find(client);
    if (peer == m_clients.end())
        return;
    // Its rate: the one it set, served from the radio rate above it (which
    // another client may have left elsewhere meanwhile), or else the
    // radio's own, which it then follows.
    const int code = request.rate ? request.rate->code : m_radio.rateCode;
    StreamSpec spec;
    spec.client = client;
    spec.format = request.format;
    spec.address = peer->second.address;
    spec.port = request.dataPort != 0 ? request.dataPort : peer->second.controlPort;
    spec.radioHz = SampleRates::rateOf(code);
    spec.clientHz = request.rate ? request.rate->clientHz : spec.radioHz;

    if (m_stream && m_stream->client != client)
        streaming.fire(m_stream->client, false); // taken over
    m_stream = spec;
    m_clientHz = spec.clientHz;
    m_followsRadio = !request.rate;
    m_startFailed = false;
    streaming.fire(client, true);
    streamStarted.fire(spec);
    if (m_startFailed) {
        streaming.fire(client, false);
        m_stream.reset();
        endStream();
        return;
    }
    Log::instance().runStarted(formatName(spec.format), spec.clientHz, destinationText(spec));
    if (code != m_radio.rateCode) {
        m_radio.rateCode = code;
        setRadioRate.fire(code);
    }
    radioWanted.fire(true);
    // Once per stream: another client's run takes the stream over.
    if (!m_radioStreaming) {
        m_radioStreaming = true;
        radioStart.fire();
    }
}

void StreamPlanner::stop(ClientId client)
{
    if (!m_stream || m_stream->client != client)
        return;
    streaming.fire(client, false);
    endStream();
}

void StreamPlanner::radioChanged(RadioState state)
{
    m_radio = state;
    followRates();
}

void StreamPlanner::streamFailed()
{
    m_startFailed = true;
}

void StreamPlanner::endStream()
{
    streamStopped.fire();
    if (m_stream)
        Log::instance().runStopped(destinationText(*std::exchange(m_stream, std::nullopt)));
    radioWanted.fire(false);
    if (m_radioStreaming) {
        m_radioStreaming = false;
        radioStop.fire();
    }
}

void StreamPlanner::followRates()
{
    if (!m_stream)
        return;
    const std::uint32_t radioHz = SampleRates::rateOf(m_radio.rateCode);
    const std::uint32_t clientHz = m_followsRadio ? radioHz : m_clientHz;
    if (radioHz == m_stream->radioHz && clientHz == m_stream->clientHz)
        return;
    m_stream->radioHz = radioHz;
    m_stream->clientHz = clientHz;
    const StreamSpec spec = *m_stream;
    streamRerated.fire(spec);
}

} // namespace ferrolink
