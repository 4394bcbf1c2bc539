/*
 * Checks each datagram cheaply, asks the limiter once per request, then fires one answer per
 * control port, each with that port's serial.
 */
#include "discovery/DiscoveryResponder.h"

#include "answer/ReceiverIdentity.h"
#include "base/Ipv4.h"
#include "discovery/DiscoveryMessage.h"

#include <string>

namespace ferrolink {

void DiscoveryResponder::respond(ByteView datagram, std::uint32_t source, std::uint32_t localAddress,
                                 AnswerLimiter::Clock::time_point now)
{
    // These checks come before the limiter, so rejected datagrams use none of its allowance.
    if (m_controlPorts.empty() || localAddress == 0 || !ipv4::isHostAddress(source) || !discovery::isRequest(datagram))
        return;
    if (!m_limiter.allow(source, now))
        return;
    for (std::size_t index = 0; index < m_controlPorts.size(); ++index) {
        const std::string serial = ReceiverIdentity::serialFor(index);
        const auto answer = discovery::answer({ReceiverIdentity::kName, serial, localAddress, m_controlPorts[index]});
        answerReady.fire(source, answer);
    }
}

} // namespace ferrolink
