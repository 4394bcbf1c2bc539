#include "discovery/DiscoveryResponder.h"

#include "answer/ControlResponder.h"
#include "discovery/DiscoveryMessage.h"

namespace ferrolink {

namespace {

// One host's address: not 0.0.0.0/8 ("this network"), not multicast
// (224.0.0.0/4), not 240.0.0.0/4 with the broadcast address in it.
bool isHost(std::uint32_t address)
{
    return (address >> 24) != 0 && (address >> 28) < 0xE;
}

} // namespace

void DiscoveryResponder::respond(ByteView datagram, std::uint32_t source, std::uint32_t localAddress,
                                 AnswerLimiter::Clock::time_point now)
{
    if (m_controlPort == 0 || localAddress == 0 || !isHost(source) || !discovery::isRequest(datagram))
        return;
    if (!m_limiter.allow(source, now))
        return;
    const auto answer = discovery::answer(
        {ControlResponder::kNameText, ControlResponder::kSerialText, localAddress, m_controlPort});
    answerReady.fire(source, answer);
}

} // namespace ferrolink
