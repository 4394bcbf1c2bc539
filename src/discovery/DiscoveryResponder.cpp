#include "discovery/DiscoveryResponder.h"

#include "answer/ReceiverIdentity.h"
#include "base/Ipv4.h"
#include "discovery/DiscoveryMessage.h"

#include <string>

namespace ferrolink {

void DiscoveryResponder::respond(ByteView datagram, std::uint32_t source, std::uint32_t localAddress,
                                 AnswerLimiter::Clock::time_point now)
{
    if (m_controlPort == 0 || localAddress == 0 || !ipv4::isHostAddress(source) || !discovery::isRequest(datagram))
        return;
    if (!m_limiter.allow(source, now))
        return;
    const std::string serial = ReceiverIdentity::serialFor(0);
    const auto answer = discovery::answer({ReceiverIdentity::kName, serial, localAddress, m_controlPort});
    answerReady.fire(source, answer);
}

} // namespace ferrolink
